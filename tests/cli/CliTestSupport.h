// Running velotune-cli (VT_CLI, set by the build) as a process from the tests.
#pragma once

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>

#include "Fixtures.h"

namespace vt::test {

struct TRun {
    int Status = -1;
    std::string Out, Err;
};

inline std::string ReadAll(const std::string& AFile) {
    std::ifstream f(AFile, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A fresh folder named after the running test.
inline std::string TestDir() {
    return MakeTempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
}

inline std::string Q(const std::string& AText) { return ShellQuote(AText); }

// Runs velotune-cli with the arguments (already quoted) from the folder, without input.
inline TRun Cli(const std::string& ADir, const std::string& AArgs) {
    const std::string out = ADir + "stdout.txt", err = ADir + "stderr.txt";
    TRun r;
    r.Status = Run("cd " + Q(ADir) + " && " VT_CLI " " + AArgs + " </dev/null >" + Q(out) + " 2>" + Q(err));
    r.Out = ReadAll(out);
    r.Err = ReadAll(err);
    return r;
}

}  // namespace vt::test
