#pragma once
// State that test variants of the program set before the run and the GTK backend reads. It
// lives in the program (loader.cpp), so that it is there before the backend is loaded.
#include <string>
#include <vector>

namespace transom::platform::hooks {

bool& runtime_forced_missing();
bool& page_loads_traced();
std::vector<std::string>& test_page_scripts();
std::string& test_authority_file();

}  // namespace transom::platform::hooks
