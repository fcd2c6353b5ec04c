// Library file names, the unicode protocol read and written by the real libavformat,
// and per-thread interrupts of a blocking open.
#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "Fixtures.h"
#include "media/base/FFEntryPoints.h"
#include "media/base/FFLoad.h"
#include "media/base/Threads.h"
#include "media/base/UnicodeProtocol.h"

using namespace vt;
namespace fs = std::filesystem;

namespace {
// Clearing the interrupt list before the libraries unload drops any handler a test left
// registered, so the next test starts with an empty list; the list is reached from any thread
// through InterruptList(), so it outlives a single test.
struct TProtocolTest : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(FFLoader().Load(MediaLibraries)) << TFFLoader::LastErrMsg(); }
    void TearDown() override {
        InterruptList().Clear();
        FFLoader().Unload(AllLibraries);
    }
};
}  // namespace

// The names are an absolute path, a Cyrillic path, a URL, a pipe and a drive-letter path: none
// needs a wide path, and both conversions return each one as it was.
TEST(LibraryFileNames, PassUnchangedOnAUtf8System) {
    for (const char* name : {"/music/a.mp3", "/музыка/песня.ogg", "http://host/a.mp3", "pipe:0", "C:/x.wav"}) {
        EXPECT_FALSE(NeedsWidePath(name)) << name;
        EXPECT_EQ(ToLibraryFileName(name), name);
        EXPECT_EQ(FromLibraryFileName(name), name);
    }
    // A name that carries the "unicode:utf8:" prefix followed by a path comes back as the path
    // alone.
    EXPECT_EQ(FromLibraryFileName("unicode:utf8:/музыка/песня.ogg"), "/музыка/песня.ogg");
    // The bare prefix (13 bytes) is not recognised.
    EXPECT_EQ(FromLibraryFileName("unicode:utf8:"), "unicode:utf8:");
    // A prefixed name uses the protocol; a plain path that names no file does not.
    EXPECT_TRUE(UsesUnicodeProtocol("unicode:utf8:/a.wav"));
    EXPECT_FALSE(UsesUnicodeProtocol("/no/such/file.wav"));
}

// The tone is one second of mono 16-bit samples at 22050 Hz, so its data is 22050 * 2 = 44100
// bytes, which is checked after the read loop.
TEST_F(TProtocolTest, LibavformatReadsACyrillicNameThroughTheProtocol) {
    const std::string tone = test::MakeTone("proto_tone.wav", 1000, 1.0, 22050, 1, "-c:a pcm_s16le");
    const std::string dir = test::MakeTempDir("cyrillic");
    const std::string name = dir + "звук тест.wav";
    fs::copy_file(tone, name);

    AVIOContext* pb = nullptr;
    const AVIOInterruptCB cb = DefaultInterruptCB();
    // UnicodeOpen fills pb itself and returns 0 on success; the default interrupt callback is
    // handed to it so blocking reads can be abandoned.
    ASSERT_EQ(UnicodeOpen(&pb, std::string(UnicodePrefix) + name, AVIO_FLAG_READ, &cb), 0);
    AVFormatContext* ic = ff::avformat_alloc_context();
    // A pb set before avformat_open_input makes libavformat read through this context and leave
    // closing it to the caller, which is why UnicodeClose is still needed after
    // avformat_close_input.
    ic->pb = pb;
    // The same callback goes to the format context, so waits inside libavformat consult it as
    // well.
    ic->interrupt_callback = cb;
    ASSERT_EQ(ff::avformat_open_input(&ic, (std::string(UnicodePrefix) + name).c_str(), nullptr, nullptr), 0);
    ASSERT_GE(ff::avformat_find_stream_info(ic, nullptr), 0);
    ASSERT_EQ(ic->nb_streams, 1u);
    EXPECT_EQ(ic->streams[0]->codecpar->sample_rate, 22050);
    EXPECT_EQ(ic->streams[0]->codecpar->codec_id, AV_CODEC_ID_PCM_S16LE);

    // Every sample arrives, and a seek back to the start works.
    int64_t bytes = 0;
    AVPacket* pkt = ff::av_packet_alloc();
    while (ff::av_read_frame(ic, pkt) >= 0) {
        bytes += pkt->size;
        ff::av_packet_unref(pkt);
    }
    // 22050 samples times 2 bytes per mono sample = 44100 bytes: no packet was lost or repeated.
    EXPECT_EQ(bytes, 22050 * 2);
    // A backward seek to timestamp 0 on stream 0 must succeed, and the next packet must start at
    // pts 0, which needs the protocol to seek in a read context.
    EXPECT_GE(ff::av_seek_frame(ic, 0, 0, AVSEEK_FLAG_BACKWARD), 0);
    ASSERT_GE(ff::av_read_frame(ic, pkt), 0);
    EXPECT_EQ(pkt->pts, 0);
    ff::av_packet_free(&pkt);
    // avio_size asks the protocol for the length, which must equal the file's size on disk.
    EXPECT_EQ(ff::avio_size(pb), static_cast<int64_t>(fs::file_size(name)));
    ff::avformat_close_input(&ic);
    EXPECT_EQ(UnicodeClose(&pb), 0);
    // UnicodeClose also resets the caller's pointer to null.
    EXPECT_EQ(pb, nullptr);
}

// The WAV muxer writes its header with sizes still unknown and fills them in at the trailer, so
// the protocol must seek while writing.
TEST_F(TProtocolTest, LibavformatWritesAndTheProtocolSeeksBack) {
    const std::string dir = test::MakeTempDir("cyrillic_out");
    const std::string name = dir + "выход.wav";
    AVIOContext* pb = nullptr;
    // No interrupt callback is given here: the argument may be null.
    ASSERT_EQ(UnicodeOpen(&pb, std::string(UnicodePrefix) + name, AVIO_FLAG_WRITE, nullptr), 0);
    AVFormatContext* oc = nullptr;
    ASSERT_GE(ff::avformat_alloc_output_context2(&oc, nullptr, "wav", nullptr), 0);
    oc->pb = pb;
    AVStream* st = ff::avformat_new_stream(oc, nullptr);
    st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    st->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
    st->codecpar->sample_rate = 8000;
    ff::av_channel_layout_default(&st->codecpar->ch_layout, 1);
    st->codecpar->bits_per_coded_sample = 16;
    st->codecpar->block_align = 2;
    ASSERT_GE(ff::avformat_write_header(oc, nullptr), 0);
    AVPacket* pkt = ff::av_packet_alloc();
    // 1600 bytes are 800 mono 16-bit samples, a tenth of a second at 8000 Hz.
    ASSERT_EQ(ff::av_new_packet(pkt, 1600), 0);
    memset(pkt->data, 0, 1600);
    pkt->stream_index = 0;
    pkt->pts = pkt->dts = 0;
    ASSERT_GE(ff::av_write_frame(oc, pkt), 0);
    ff::av_packet_free(&pkt);
    ASSERT_GE(ff::av_write_trailer(oc), 0);  // seeks back to fill in the header sizes
    // The context does not own a pb the caller supplied, so it is closed here and
    // avformat_free_context only frees the context.
    EXPECT_EQ(UnicodeClose(&pb), 0);
    ff::avformat_free_context(oc);

    // The header's sizes were patched in place: the file decodes to 800 samples.
    AVFormatContext* ic = nullptr;
    // The file is read back by its plain name, without the protocol.
    ASSERT_EQ(ff::avformat_open_input(&ic, name.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(ff::avformat_find_stream_info(ic, nullptr), 0);
    // The duration is in AV_TIME_BASE units of microseconds: 800 / 8000 = 0.1 s = 100000.
    EXPECT_EQ(ic->duration, 100000);
    ff::avformat_close_input(&ic);
}

TEST_F(TProtocolTest, AMissingFileIsNotFound) {
    AVIOContext* pb = nullptr;
    const int r = UnicodeOpen(&pb, "unicode:utf8:/no/such/файл.wav", AVIO_FLAG_READ, nullptr);
    // The system's "no such file" reaches the caller as AVERROR(ENOENT), and pb stays null.
    EXPECT_EQ(r, AVERROR(ENOENT));
    EXPECT_EQ(pb, nullptr);
}

TEST(InterruptList, AddingTwiceKeepsOneItemAndRemoveTakesIt) {
    TInterruptCB list;
    int calls = 0;
    auto handler = [](void* s) {
        ++*static_cast<int*>(s);
        return true;
    };
    list.Add(7, &calls, handler);
    list.Add(7, &calls, handler);
    // LockList hands out the list under a lock and is paired with UnlockList on the next line
    // before any other call on the list.
    EXPECT_EQ(list.LockList().size(), 1u);
    list.UnlockList();
    // Interrupt returns the handler's answer for the thread's entry; for thread 8, which has none,
    // it returns false without calling anything, so calls stays at 1.
    EXPECT_TRUE(list.Interrupt(7));
    EXPECT_FALSE(list.Interrupt(8));
    EXPECT_EQ(calls, 1);
    list.Remove(7, &calls, handler);
    // After Remove, thread 7 has no entry: Interrupt answers false and the handler is not called
    // again.
    EXPECT_FALSE(list.Interrupt(7));
    EXPECT_EQ(calls, 1);
}

TEST(InterruptList, OnlyTheFirstHandlerOfTheThreadIsAsked) {
    TInterruptCB list;
    int first = 0, second = 0;
    list.Add(1, &first, [](void* s) {
        ++*static_cast<int*>(s);
        return false;
    });
    list.Add(1, &second, [](void* s) {
        ++*static_cast<int*>(s);
        return true;
    });
    // The first handler's false is the answer, although the second would have said true, and the
    // second is never called.
    EXPECT_FALSE(list.Interrupt(1));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    list.Clear();
    // Clear removes the entries of every thread.
    EXPECT_FALSE(list.Interrupt(1));
}

namespace {
// The counters are atomic because the reader thread writes them while the test thread polls them.
struct TInterruptState {
    std::atomic<bool> Stop{false};
    std::atomic<int> ReaderAsked{0};
    std::atomic<int> OtherAsked{0};
};
// Counts each poll and asks to stop only once the test sets Stop.
bool ReaderHandler(void* s) {
    auto* st = static_cast<TInterruptState*>(s);
    ++st->ReaderAsked;
    return st->Stop.load();
}
bool OtherHandler(void* s) {
    ++static_cast<TInterruptState*>(s)->OtherAsked;
    return true;  // would abandon the reader's open if it were asked
}
}  // namespace

TEST_F(TProtocolTest, ABlockingOpenIsInterruptedByItsOwnThreadsHandlerOnly) {
    const std::string dir = test::MakeTempDir("fifo");
    const std::string fifo = dir + "канал.fifo";
    // A FIFO that no one writes to gives no data, so the open cannot finish on its own.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The plain FIFO path, with no prefix, is also taken by the protocol.
    ASSERT_TRUE(UsesUnicodeProtocol(fifo));
    TInterruptState state;

    // Another thread registers a handler that would interrupt, then idles.
    TEvent otherRegistered, otherMayEnd;
    // This thread's handler stays registered through the whole of the reader's open; a lookup that
    // ignored thread ids could reach it, and it would answer true.
    std::thread other([&] {
        InterruptList().Add(CurrentThreadID(), &state, OtherHandler);
        otherRegistered.Set();
        otherMayEnd.Wait();
        InterruptList().Remove(CurrentThreadID(), &state, OtherHandler);
    });
    ASSERT_TRUE(otherRegistered.WaitFor(std::chrono::seconds(10)));

    // A FIFO with no writer: the open waits until its own handler says stop.
    int result = 0;
    TEvent readerBlocked;
    std::thread reader([&] {
        // The reader registers before setting its event, so readerBlocked means registered, not
        // yet blocked; the polling loop below confirms that it blocked.
        InterruptList().Add(CurrentThreadID(), &state, ReaderHandler);
        readerBlocked.Set();
        AVIOContext* pb = nullptr;
        const AVIOInterruptCB cb = DefaultInterruptCB();
        result = UnicodeOpen(&pb, std::string(UnicodePrefix) + fifo, AVIO_FLAG_READ, &cb);
        InterruptList().Remove(CurrentThreadID(), &state, ReaderHandler);
    });
    ASSERT_TRUE(readerBlocked.WaitFor(std::chrono::seconds(10)));
    // Wait until the reader's handler has been asked a few times: it is blocked.
    for (int i = 0; i < 200 && state.ReaderAsked < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(state.ReaderAsked.load(), 3);
    // Once Stop is set, the next poll returns true and the open gives up with AVERROR_EXIT.
    state.Stop = true;
    reader.join();
    EXPECT_EQ(result, AVERROR_EXIT);
    // A zero count shows the handler of another thread was never consulted.
    EXPECT_EQ(state.OtherAsked.load(), 0);
    // The other thread is released only after the checks, so its handler was in the list
    // throughout.
    otherMayEnd.Set();
    other.join();
}

TEST_F(TProtocolTest, AFifoWithAWriterIsReadToItsEnd) {
    const std::string dir = test::MakeTempDir("fifo_data");
    const std::string fifo = dir + "data.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The writer writes 100000 bytes in a loop because a write to a pipe may take fewer bytes than
    // asked; closing its end gives the reader end of file.
    std::thread writer([&] {
        int fd = ::open(fifo.c_str(), O_WRONLY);
        std::string data(100000, 'a');
        size_t done = 0;
        while (done < data.size()) {
            ssize_t n = ::write(fd, data.data() + done, data.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::close(fd);
    });
    AVIOContext* pb = nullptr;
    const AVIOInterruptCB cb = DefaultInterruptCB();
    // The plain path is opened here; the writer's open for writing returns once this open for
    // reading has happened.
    ASSERT_EQ(UnicodeOpen(&pb, fifo, AVIO_FLAG_READ, &cb), 0);
    std::vector<unsigned char> buf(4096);
    int64_t total = 0;
    int n;
    while ((n = ff::avio_read(pb, buf.data(), static_cast<int>(buf.size()))) > 0) total += n;
    // The end of the FIFO is reported as AVERROR_EOF only after all 100000 bytes arrived.
    EXPECT_EQ(n, AVERROR_EOF);
    EXPECT_EQ(total, 100000);
    UnicodeClose(&pb);
    writer.join();
}
