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

// Runs velotune-cli with the arguments (already quoted) from the folder, without input;
// AEnv ("NAME=VALUE ...") is added to its environment.
inline TRun Cli(const std::string& ADir, const std::string& AArgs, const std::string& AEnv = "") {
    const std::string out = ADir + "stdout.txt", err = ADir + "stderr.txt";
    TRun r;
    r.Status = Run("cd " + Q(ADir) + " && env " + AEnv + " " VT_CLI " " + AArgs + " </dev/null >" + Q(out) + " 2>" +
                   Q(err));
    r.Out = ReadAll(out);
    r.Err = ReadAll(err);
    return r;
}

// Converts ADir/endless.wav, a FIFO fed with ATone's bytes and then held open, with
// "velotune-cli convert AArgs endless.wav" from ADir, and sends it SIGINT (as Ctrl-C
// would) once the run is under way. Gives its exit status; its output is in
// ADir/stdout.txt and ADir/stderr.txt.
inline int StopMidConversion(const std::string& ADir, const std::string& ATone, const std::string& AArgs) {
    const std::string fifo = ADir + "endless.wav";
    if (Run("mkfifo " + Q(fifo)) != 0) return -1;
    // The tool runs as a child of a small Python script (a shell's background job would
    // have SIGINT ignored).
    const std::string script =
        "import os, shlex, signal, subprocess, sys, time\n"
        "os.chdir(sys.argv[1])\n"
        "writer = subprocess.Popen(['sh', '-c', '{ cat \"$0\"; touch written; exec sleep 20; } > endless.wav', sys.argv[2]])\n"
        "cli = subprocess.Popen([sys.argv[3], 'convert'] + shlex.split(sys.argv[4]) + ['endless.wav'],\n"
        "                       stdout=open('stdout.txt', 'w'), stderr=open('stderr.txt', 'w'))\n"
        // The writer is done once the conversion has read all but the pipe's buffer: the
        // run is under way then, however loaded the machine.
        "deadline = time.time() + 20\n"
        "while time.time() < deadline and not os.path.exists('written'):\n"
        "    time.sleep(0.05)\n"
        "time.sleep(0.3)\n"
        "cli.send_signal(signal.SIGINT)\n"
        "status = cli.wait()\n"
        "writer.kill()\n"
        "sys.exit(status)\n";
    std::ofstream(ADir + "ctrl_c.py") << script;
    return Run("python3 " + Q(ADir + "ctrl_c.py") + " " + Q(ADir) + " " + Q(ATone) + " " VT_CLI " " + Q(AArgs));
}

}  // namespace vt::test
