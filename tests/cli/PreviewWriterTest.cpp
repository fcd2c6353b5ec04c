// The preview writer of velotune-cli in process, behind a real conversion: the encoder's
// handler only copies a picture into the writer's queue, so a writer that cannot keep up
// holds nothing up; the oldest waiting pictures give way, and their count is noted.
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "PictureCheck.h"
#include "cli/PreviewWriter.h"
#include "media/base/FFLoad.h"
#include "media/base/FFUtils.h"
#include "media/base/Threads.h"
#include "media/transcode/FFEncode.h"

using namespace vt;
using namespace vt::cli;

namespace {

// Sets the event when it goes, so a writer waiting on it is let go on every way out.
struct TSetOnExit {
    TEvent& Event;
    ~TSetOnExit() { Event.Set(); }
};

std::string TestDir() {
    return test::MakeTempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
}

}  // namespace

// The test's writer sleeps, before its first picture, until the conversion has ended:
// the conversion ends all the same, so it never waited for a picture to be written.
TEST(PreviewWriter, ASlowWriterNeverHoldsUpTheConversion) {
    ASSERT_TRUE(FFLoader().Load(MediaLibraries)) << TFFLoader::LastErrMsg();
    const std::string dir = TestDir();
    const std::string clip = test::MakeMedia("preview_writer_clip.mkv",
                                             "-f lavfi -i testsrc2=size=160x120:rate=25:duration=4 -c:v mpeg4 -q:v 3");
    TEvent converted;  // the run's all-done report
    std::mutex lock;   // guards notes and written: the writer's thread fills them
    std::vector<std::string> notes, written;
    bool writtenOnMain = false;
    const TPreviewWriter::TWrite png = PreviewPngWriter();
    TPreviewWriter writer(
        [&](const std::string& ALine) {
            std::lock_guard<std::mutex> g(lock);
            notes.push_back(ALine);
        },
        4,
        [&](const TBitmap& ABitmap, const std::string& APath, std::string& AError) {
            converted.Wait();
            {
                std::lock_guard<std::mutex> g(lock);
                written.push_back(APath);
                writtenOnMain = writtenOnMain || IsMainThread();
            }
            return png(ABitmap, APath, AError);
        });
    TFFEncoder e;  // after the writer, which its handler refers to
    const TSetOnExit release{converted};
    bool finished = false;
    e.SetOnTerminate([&](TCustomEncoder*, const TTerminateInfo& AInfo) {
        if (AInfo.TaskIndex == 0) finished = AInfo.Finished;
        if (AInfo.TaskIndex == -1) converted.Set();
    });
    std::vector<std::string> handed;  // on the main thread, the encoder's default
    bool handedElsewhere = false;
    WritePreviews(e, writer, [&](const TPreviewInfo& AInfo) {
        handedElsewhere = handedElsewhere || !IsMainThread();
        handed.push_back(dir + StrFormat("%06lld.png", static_cast<long long>(AInfo.PTS / 1000)));
        return handed.back();
    });
    ASSERT_EQ(e.AddTask(clip), 0) << e.LastErrMsg();
    ASSERT_TRUE(e.SetOutputFile(0, dir + "out.mkv", "vcodec=mpeg4\nan")) << e.LastErrMsg();
    e.Start(1);
    ASSERT_TRUE(WaitServicing(converted, std::chrono::seconds(120)));
    EXPECT_TRUE(finished);
    writer.Finish();

    // 0, 120, ... 3960 ms: the first taken at once, the last four waiting, the rest dropped.
    ASSERT_EQ(handed.size(), 34u);
    EXPECT_FALSE(handedElsewhere);
    EXPECT_FALSE(writtenOnMain);
    EXPECT_EQ(writer.Written(), 5u);
    EXPECT_EQ(writer.Dropped(), 29u);
    ASSERT_EQ(written.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(written.begin() + 1, written.end()),
              std::vector<std::string>(handed.end() - 4, handed.end()));
    EXPECT_EQ(notes, std::vector<std::string>{"29 of 34 preview pictures dropped: the PNG writer fell behind"});

    // What was written is the output's picture of its time.
    std::string error;
    const std::vector<TBitmap> pictures = test::DecodePictures(dir + "out.mkv", error);
    ASSERT_EQ(pictures.size(), 100u) << error;
    const std::vector<TBitmap> last = test::DecodePictures(handed.back(), error, 1);
    ASSERT_EQ(last.size(), 1u) << error;
    const double own = test::MeanDifference(last[0], pictures[99]);
    EXPECT_LT(own, 8);  // the output's encoding apart
    EXPECT_LT(own, test::MeanDifference(last[0], pictures[94]));
}

// A picture that cannot be written is noted with its reason; the writer goes on.
TEST(PreviewWriter, APictureThatCannotBeWrittenIsNoted) {
    ASSERT_TRUE(FFLoader().Load(MediaLibraries)) << TFFLoader::LastErrMsg();
    const std::string dir = TestDir();
    std::mutex lock;
    std::vector<std::string> notes;
    TPreviewWriter writer([&](const std::string& ALine) {
        std::lock_guard<std::mutex> g(lock);
        notes.push_back(ALine);
    });
    TBitmap picture;
    picture.Width = 4;
    picture.Height = 2;
    picture.Stride = 12;
    picture.Pixels.assign(24, 128);
    writer.Add(picture, dir + "no such folder/a.png");
    writer.Add(picture, dir + "b.png");
    writer.Finish();
    EXPECT_EQ(writer.Written(), 2u);
    EXPECT_EQ(writer.Dropped(), 0u);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("no such folder/a.png"), std::string::npos) << notes[0];
    std::string error;
    EXPECT_EQ(test::DecodePictures(dir + "b.png", error, 1).size(), 1u) << error;
}
