// file_names.h — the names a media file may have on disk.
//
// Archives made on Japanese Windows unpack on Linux with Shift-JIS names, so
// a media name is tried in UTF-8 first and then in its Shift-JIS bytes.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> media_name_candidates(const std::string& utf8_name);  // UTF-8 form, then Shift-JIS form if it differs
std::string utf8_to_shift_jis(const std::string& utf8_name);                 // empty when not representable
