// The transcoder tests' fixture: the libraries loaded, a fresh folder named after the
// test, and with VT_TEST_LOG set the libraries' and the transcoder's lines on stderr.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "Fixtures.h"
#include "media/base/FFLoad.h"
#include "media/base/FFLog.h"
#include "media/transcode/FFmpeg.h"

namespace vt::test {

struct TTranscoderFixture : ::testing::Test {
    std::string Dir;
    std::unique_ptr<TFFLogger> Logger;
    void SetUp() override {
        if (std::getenv("VT_TEST_LOG")) {
            Logger = std::make_unique<TFFLogger>();
            Logger->SetTriggerEventInMainThread(false);
            Logger->SetOnLog([](TFFBaseComponent*, uint32_t, TLogLevel, const std::string& m) {
                std::fprintf(stderr, "log: %s\n", m.c_str());
            });
        }
        ASSERT_TRUE(FFLoader().Load(MediaLibraries)) << TFFLoader::LastErrMsg();
        Dir = MakeTempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    // Runs a prepared transcoder on this thread and expects it to finish.
    static void Convert(TFFmpeg& t) {
        ASSERT_TRUE(t.StartConvert(false));
        ASSERT_FALSE(t.FatalException()) << t.FatalMessage();
        EXPECT_TRUE(t.Finished());
    }
};

}  // namespace vt::test
