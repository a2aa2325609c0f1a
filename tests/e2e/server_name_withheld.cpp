// server_name_withheld.cpp — preloaded into a recorder by test_server_loss.py: libpulse's server
// information is never asked for, so the pulse output's open waits its whole bound for the server's
// name after the stream is ready. A server killed in that wait fails the connection while the open
// is still under way.
#include <pulse/introspect.h>

extern "C" pa_operation* pa_context_get_server_info(pa_context*, pa_server_info_cb_t, void*) { return nullptr; }
