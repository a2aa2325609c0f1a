// test_support.h — runs the recorder in a fresh temporary folder against the scripted platform.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/notes.h"
#include "core/recorder.h"
#include "music/music_track.h"
#include "tests/core/fake_platform.h"

class InTempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    char pattern[] = "/tmp/recorder-test-XXXXXX";
    folder_ = mkdtemp(pattern);
    std::filesystem::current_path(folder_);
    reset_note_write_error();
    reset_music_track();
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);
    std::filesystem::remove_all(folder_);
  }
  static std::string read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }
  // Runs the music recorder with a loadable "音楽.ogg" unless the script says otherwise.
  static int run_music(fake::Script script) {
    if (script.loadable_sounds.empty()) script.loadable_sounds = {"音楽.ogg"};
    fake::reset(script);
    return run_recorder(music_track());
  }
  std::filesystem::path previous_, folder_;
};
