// Names are files: the transcoder, the decoder and the player open local files only,
// and reach a network or another protocol only for a caller that asks (AllowUrls).
// A real HTTP server on 127.0.0.1 tells whether anything was asked of it.
#include <chrono>
#include <filesystem>
#include <thread>
#include <gtest/gtest.h>

#include "Fixtures.h"
#include "HttpListener.h"
#include "media/base/FFLoad.h"
#include "media/probe/FFDecode.h"
#include "media/transcode/FFmpeg.h"

using namespace vt;

namespace {

struct TLocalNamesTest : ::testing::Test {
    std::string Dir;
    void SetUp() override {
        ASSERT_TRUE(FFLoader().Load(MediaLibraries)) << TFFLoader::LastErrMsg();
        Dir = test::MakeTempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
};

}  // namespace

TEST_F(TLocalNamesTest, NamesThatSelectAProtocolAreRefusedUnlessAsked) {
    const std::string tone = test::MakeTone("local_names.wav", 440, 1, 44100, 2, "-c:a pcm_s16le");
    std::filesystem::copy_file(tone, Dir + "a.wav");
    test::THttpListener server(Dir);
    ASSERT_GT(server.Port(), 0);
    const std::string url = server.Url("a.wav");
    const struct {
        std::string Name, Scheme;
    } names[] = {
        {url, "http"},
        {"async:" + url, "async"},
        {"cache:" + url, "cache"},
        {"concat:" + Dir + "a.wav|" + Dir + "a.wav", "concat"},
        {"subfile,,start,0,end,100,,:" + Dir + "a.wav", "subfile,,start,0,end,100,,"},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.Name);
        const std::string why = n.Name + ": only local files can be opened (\"" + n.Scheme + ":\" names a protocol)";
        TFFmpeg t(1);
        EXPECT_FALSE(t.OpenInputFile(n.Name));
        EXPECT_EQ(t.LastErrMsg(), why);
        TFFDecoder d;
        EXPECT_FALSE(d.LoadFile(n.Name));
        EXPECT_EQ(d.LastErrMsg(), why);
    }
    {
        TFFmpeg t(1);
        ASSERT_TRUE(t.OpenInputFile(Dir + "a.wav"));
        EXPECT_EQ(t.OpenOutputFile(server.Url("posted.ogg")), -1);
        EXPECT_EQ(t.LastErrMsg(), server.Url("posted.ogg") + ": only local files can be opened (\"http:\" names a protocol)");
        // "file:" is a local file.
        ASSERT_EQ(t.OpenOutputFile("file:" + Dir + "out.ogg"), 1) << t.LastErrMsg();
        ASSERT_TRUE(t.StartConvert(false));
        EXPECT_FALSE(t.FatalException()) << t.FatalMessage();
        EXPECT_TRUE(std::filesystem::exists(Dir + "out.ogg"));
    }
    EXPECT_EQ(server.Requests(), "") << "nothing reached the server";

    // A caller that asks gets the protocols.
    TFFDecoder d;
    d.AllowUrls = true;
    ASSERT_TRUE(d.LoadFile(url)) << d.LastErrMsg();
    EXPECT_NE(server.Requests().find("GET /a.wav"), std::string::npos) << server.Requests();
    TFFmpeg t(1);
    t.AllowUrls = true;
    EXPECT_TRUE(t.OpenInputFile(url)) << t.LastErrMsg();
}

TEST_F(TLocalNamesTest, AnOpenThatGetsNoDataGivesUpAtItsTimeOutOrWhenAborted) {
    const std::string fifo = Dir + "no_writer.wav";
    ASSERT_EQ(test::Run("mkfifo " + test::ShellQuote(fifo)), 0);
    {
        TFFDecoder d;
        d.ReadTimeout = 500;
        EXPECT_FALSE(d.LoadFile(fifo));
        EXPECT_EQ(d.LastErrMsg(), "no data from " + fifo + " within 1 s");
    }
    {
        TFFDecoder d;
        d.ReadTimeout = 0;  // no time-out: only the abort ends it
        std::thread aborter([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            d.AbortOpen();
        });
        EXPECT_FALSE(d.LoadFile(fifo));
        aborter.join();
        EXPECT_EQ(d.LastErrMsg(), fifo + ": stopped");
    }
    {
        TFFmpeg t(1);
        t.FReadTimeout = 500;
        EXPECT_FALSE(t.OpenInputFile(fifo));
        EXPECT_EQ(t.LastErrMsg(), "no data from " + fifo + " within 1 s");
    }
    // A server that accepts and never answers, for a caller that asked for URLs.
    test::THttpListener silent(Dir, true);
    ASSERT_GT(silent.Port(), 0);
    TFFDecoder d;
    d.AllowUrls = true;
    d.ReadTimeout = 500;
    EXPECT_FALSE(d.LoadFile(silent.Url("a.wav")));
    EXPECT_EQ(d.LastErrMsg(), "no data from " + silent.Url("a.wav") + " within 1 s");
}
