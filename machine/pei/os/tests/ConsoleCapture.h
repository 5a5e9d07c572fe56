// The test bed's console for the host tests: what the code under test prints.
#pragma once
#include <string>

namespace machine_test {
std::string &Printed();
}
