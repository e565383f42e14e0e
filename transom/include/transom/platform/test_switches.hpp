#pragma once
// Switches that the test variants of the program set before the run (the shipped program sets
// none): they make the backend trust a test certificate authority, report the web view runtime
// missing, trace page loads and bridge calls, or run a test driver script in every page.
#include <string>

namespace transom::platform {

// Test builds only: web views also accept server certificates issued by the certificate
// authority in `ca_file` (PEM). Call before the run.
void trust_test_authority(std::string ca_file);

// Test builds only: the web view runtime is reported missing. Call before the run.
void force_missing_web_runtime();

// Test builds only: every committed and finished page load writes one line to the error stream,
// "page committed <address> <monotonic ns>" / "page finished <address> <monotonic ns>", and every
// answered page command one line "bridge call ..." (see the run); every message dialog, once
// shown, one line "dialog shown <JSON of what the widget holds>", and once answered one line
// "dialog answered <JSON title> ok|cancel|closed".
void trace_page_loads();
bool traces_page_loads();

// Test builds only: every frame of every page also runs `script` in the page's own world, after
// the shell's own scripts (a test driver with the powers of the page's own scripts). Any time
// before the first window is created, also before main.
void add_test_page_script(std::string script);

}  // namespace transom::platform
