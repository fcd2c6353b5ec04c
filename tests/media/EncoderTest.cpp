// The encoder component with real conversions: building tasks, running them on the
// calling thread and on worker threads, and the order and threads of its events.
#include <algorithm>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <sys/resource.h>
#include <filesystem>
#include <thread>

#include "AudioCheck.h"
#include "Fixtures.h"
#include "PictureCheck.h"
#include "media/base/FFLoad.h"
#include "media/base/FFLog.h"
#include "media/base/Threads.h"
#include "media/transcode/FFEncode.h"
#include "Watchdog.h"

using namespace vt;

namespace {

// What the encoder reported of a run.
struct TRunLog {
    std::mutex Lock;
    std::vector<TTerminateInfo> Terminations;
    std::set<std::thread::id> TerminateThreads;
    TEvent AllDone;

    void Attach(TCustomEncoder& AEncoder) {
        AEncoder.SetOnTerminate([this](TCustomEncoder*, const TTerminateInfo& AInfo) {
            std::lock_guard<std::mutex> g(Lock);
            Terminations.push_back(AInfo);
            if (AInfo.TaskIndex >= 0) TerminateThreads.insert(std::this_thread::get_id());
            if (AInfo.TaskIndex == -1) AllDone.Set();
        });
    }
    bool Wait() { return WaitServicing(AllDone, std::chrono::seconds(60)); }
    std::vector<int> Indices() {
        std::lock_guard<std::mutex> g(Lock);
        std::vector<int> r;
        for (const TTerminateInfo& t : Terminations) r.push_back(t.TaskIndex);
        return r;
    }
};

struct TEncoderTest : ::testing::Test {
    std::string Dir;
    std::string Tone;
    void SetUp() override {
        ASSERT_TRUE(FFLoader().Load(MediaLibraries)) << TFFLoader::LastErrMsg();
        Dir = test::MakeTempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        Tone = test::MakeTone("enc_tone.wav", 1000, 2, 44100, 2, "-c:a pcm_s16le");
    }
    // N tasks converting the tone to Dir/out<i>.ogg with the given output text.
    void AddTasks(TCustomEncoder& AEncoder, int ACount, const std::string& AOutputText = "") {
        for (int i = 0; i < ACount; ++i) {
            const int index = AEncoder.AddTask(Tone);
            ASSERT_EQ(index, i) << AEncoder.LastErrMsg();
            ASSERT_TRUE(AEncoder.SetOutputFile(index, Dir + "out" + std::to_string(i) + ".ogg", AOutputText))
                << AEncoder.LastErrMsg();
        }
    }
    void ExpectConverted(int ACount) {
        for (int i = 0; i < ACount; ++i) {
            const test::TAudioCheck c = test::CheckAudio(Dir + "out" + std::to_string(i) + ".ogg");
            ASSERT_TRUE(c.Ok) << i << ": " << c.Error;
            EXPECT_NEAR(c.Duration, 2.0, 0.05) << i;
            EXPECT_NEAR(c.Frequency, 1000, 5) << i;
        }
    }
};

}  // namespace

TEST_F(TEncoderTest, DefaultsAndProperties) {
    TFFEncoder e;
    EXPECT_EQ(e.Version(), "3.9");
    EXPECT_EQ(e.CustomMaxFiles(), 20);
    EXPECT_TRUE(e.HaltOnInvalidOption());
    EXPECT_EQ(e.ProgressInterval(), 500);
    EXPECT_EQ(e.ReadTimeout(), 10000);
    EXPECT_TRUE(e.TriggerEventInMainThread());
    EXPECT_EQ(e.Verbose(), 1);
    EXPECT_FALSE(e.Working());
    EXPECT_TRUE(e.AVLibLoaded());
    e.SetProgressInterval(50);
    EXPECT_EQ(e.ProgressInterval(), 100);
    e.SetProgressInterval(250);
    EXPECT_EQ(e.ProgressInterval(), 250);
    EXPECT_TRUE(e.Decoder().LoadFile(Tone));
}

TEST_F(TEncoderTest, BuildingFailuresLeaveTheListAsItWas) {
    TFFEncoder e;
    EXPECT_EQ(e.AddTask(Dir + "missing.wav"), -1);
    EXPECT_EQ(e.LastErrMsg(), Dir + "missing.wav: No such file or directory");
    EXPECT_EQ(e.TasksCount(), 0);

    TInputOptions bad;
    bad.ExtOptions = "ar=lots";
    EXPECT_EQ(e.AddTask(Tone, &bad), -1);
    EXPECT_EQ(e.LastErrMsg(), "'lots' is not a valid integer value");
    EXPECT_EQ(e.TasksCount(), 0);

    ASSERT_EQ(e.AddTask(Tone), 0);
    for (int i = 1; i < 20; ++i) ASSERT_TRUE(e.AddInputFile(0, Tone)) << i << e.LastErrMsg();
    EXPECT_FALSE(e.AddInputFile(0, Tone));
    EXPECT_EQ(e.LastErrMsg(), "max input files 20 reached");
    EXPECT_FALSE(e.SetOutputFile(0, Dir + "out.ogg", "acodec=no_such_codec"));
    EXPECT_EQ(e.LastErrMsg(), "new_audio_stream fail: Unknown encoder 'no_such_codec'");
    EXPECT_THROW(e.AddInputFile(3, Tone), std::out_of_range);

    // The task's probing decoders describe its opened inputs.
    TFFDecoder* d = e.Task(0).Decoder(19);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->FileHandle(), e.Task(0).InputFile(19));
}

TEST_F(TEncoderTest, ASynchronousRunConvertsOneAfterAnotherOnTheCallingThread) {
    TRunLog log;  // outlives the encoder, whose delivery threads set its event
    TFFEncoder e;
    log.Attach(e);
    std::vector<int> progressTasks;
    e.SetOnProgress([&](TCustomEncoder*, const TProgressInfo* p) {
        EXPECT_TRUE(IsMainThread());
        if (progressTasks.empty() || progressTasks.back() != p->TaskIndex) progressTasks.push_back(p->TaskIndex);
    });
    AddTasks(e, 3);
    e.Start(0);  // returns when all have run
    EXPECT_TRUE(e.Terminated());
    EXPECT_EQ(log.Indices(), (std::vector<int>{0, 1, 2, -1}));
    EXPECT_EQ(log.TerminateThreads, (std::set<std::thread::id>{std::this_thread::get_id()}));
    for (const TTerminateInfo& t : log.Terminations) {
        EXPECT_TRUE(t.Finished);
        EXPECT_FALSE(t.Exception) << t.ExceptionMsg;
    }
    EXPECT_EQ(progressTasks, (std::vector<int>{0, 1, 2}));  // each task's last report at least
    ExpectConverted(3);
    EXPECT_EQ(e.Task(0).Decoder(0)->FileHandle(), nullptr);  // the run closed its input

    EXPECT_THROW(
        {
            try {
                e.AddTask(Tone);
            } catch (const std::runtime_error& err) {
                EXPECT_STREQ(err.what(), "Cannot AddTask while working.");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_THROW(e.Start(1), std::runtime_error);
    e.ClearTasks();
    EXPECT_EQ(e.TasksCount(), 0);
    EXPECT_FALSE(e.Working());
    EXPECT_EQ(e.AddTask(Tone), 0);
}

TEST_F(TEncoderTest, ThreadsRunAtMostTheGivenNumberOfTasksAtOnce) {
    struct TCase {
        int Threads, Tasks;
    };
    for (const TCase& c : {TCase{1, 3}, TCase{2, 5}}) {
        SCOPED_TRACE(std::to_string(c.Threads) + " threads");
        Dir = test::MakeTempDir("threads" + std::to_string(c.Threads));
        TRunLog log;  // outlives the encoder, whose delivery threads set its event
        TFFEncoder e;
        log.Attach(e);
        std::atomic<int> most{0};
        e.SetOnAudioHook([&](TCustomEncoder* ASender, int, int64_t, uint8_t* const*, int, int, int, AVSampleFormat) {
            int running = 0;
            for (int i = 0; i < ASender->TasksCount(); ++i) running += ASender->Task(i).Converting();
            int seen = most.load();
            while (running > seen && !most.compare_exchange_weak(seen, running)) {
            }
            std::this_thread::sleep_for(std::chrono::microseconds(300));  // lets the runs overlap
        });
        AddTasks(e, c.Tasks, "AudioHook=1");
        e.Start(c.Threads);
        ASSERT_TRUE(log.Wait());
        EXPECT_EQ(most.load(), c.Threads);
        std::vector<int> indices = log.Indices();
        ASSERT_EQ(indices.size(), size_t(c.Tasks) + 1);
        EXPECT_EQ(indices.back(), -1);  // after every task's own termination
        indices.pop_back();
        std::sort(indices.begin(), indices.end());
        for (int i = 0; i < c.Tasks; ++i) EXPECT_EQ(indices[size_t(i)], i);
        ExpectConverted(c.Tasks);
    }
}

// A queued task holds no open file: many more tasks than the process may open files
// convert under a low limit, each opening its input when it starts. A file removed
// after it was queued fails alone, with its reason.
TEST_F(TEncoderTest, QueuedTasksHoldNoFilesOpen) {
    const std::string tiny = test::MakeTone("enc_tiny.wav", 440, 0.05, 8000, 1, "-c:a pcm_s16le");
    constexpr int kTasks = 400;
    for (int i = 0; i < kTasks; ++i) std::filesystem::copy_file(tiny, Dir + "in" + std::to_string(i) + ".wav");
    struct rlimit was {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
    struct TRestore {
        rlimit Limit;
        ~TRestore() { setrlimit(RLIMIT_NOFILE, &Limit); }
    } restore{was};
    int open = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) (void)e, ++open;
    rlimit low = was;
    low.rlim_cur = rlim_t(open + 100);  // room for the run's own, not for every queued input
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);

    TRunLog log;
    TFFEncoder e;
    log.Attach(e);
    for (int i = 0; i < kTasks; ++i) {
        const int index = e.AddTask(Dir + "in" + std::to_string(i) + ".wav");
        ASSERT_EQ(index, i) << e.LastErrMsg();
        ASSERT_TRUE(e.SetOutputFile(index, Dir + "out" + std::to_string(i) + ".flac", "")) << e.LastErrMsg();
    }
    std::filesystem::remove(Dir + "in7.wav");
    e.Start(2);
    ASSERT_TRUE(log.Wait());
    setrlimit(RLIMIT_NOFILE, &was);
    std::lock_guard<std::mutex> g(log.Lock);
    int failed = 0;
    for (const TTerminateInfo& t : log.Terminations) {
        if (t.TaskIndex < 0) continue;
        if (t.TaskIndex == 7) {
            EXPECT_TRUE(t.Exception);
            EXPECT_EQ(t.ExceptionMsg, Dir + "in7.wav: No such file or directory");
        }
        failed += t.Exception;
    }
    EXPECT_EQ(failed, 1);
    for (int i = 0; i < kTasks; i += 57) {
        if (i == 7) continue;
        EXPECT_TRUE(test::CheckAudio(Dir + "out" + std::to_string(i) + ".flac").Ok) << i;
    }
    EXPECT_FALSE(std::filesystem::exists(Dir + "out7.flac"));
}

TEST_F(TEncoderTest, EachTerminationIsDeliveredOnAThreadOfItsOwn) {
    TFFEncoder e;
    // Each handler waits for the other two: that can only end when all three run at once.
    std::mutex lock;
    std::condition_variable cond;
    int inside = 0;
    bool allInside = true;
    TEvent allDone;
    std::vector<int> order;
    e.SetOnTerminate([&](TCustomEncoder*, const TTerminateInfo& AInfo) {
        std::unique_lock<std::mutex> l(lock);
        order.push_back(AInfo.TaskIndex);
        if (AInfo.TaskIndex == -1) {
            allDone.Set();
            return;
        }
        EXPECT_FALSE(IsMainThread());
        ++inside;
        cond.notify_all();
        allInside = cond.wait_for(l, std::chrono::seconds(30), [&] { return inside == 3; }) && allInside;
    });
    std::atomic<int> progressOnWorkers{0}, progressOnMain{0};
    e.SetTriggerEventInMainThread(false);
    e.SetOnProgress(
        [&](TCustomEncoder*, const TProgressInfo*) { (IsMainThread() ? progressOnMain : progressOnWorkers)++; });
    AddTasks(e, 3);
    e.Start(3);
    ASSERT_TRUE(WaitServicing(allDone, std::chrono::seconds(60)));
    std::lock_guard<std::mutex> g(lock);
    EXPECT_TRUE(allInside);
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order.back(), -1);  // only after all three have returned
    EXPECT_GT(progressOnWorkers.load(), 0);
    EXPECT_EQ(progressOnMain.load(), 0);
}

TEST_F(TEncoderTest, ProgressComesToTheMainThreadWhenAsked) {
    TRunLog log;  // outlives the encoder, whose delivery threads set its event
    TFFEncoder e;
    log.Attach(e);
    int onMain = 0, elsewhere = 0;
    int64_t lastTotal = 0;
    e.SetOnProgress([&](TCustomEncoder*, const TProgressInfo* p) {
        (IsMainThread() ? onMain : elsewhere)++;
        lastTotal = p->TotalDuration;
    });
    AddTasks(e, 1);
    e.Start(1);
    ASSERT_TRUE(log.Wait());
    EXPECT_GT(onMain, 0);
    EXPECT_EQ(elsewhere, 0);
    EXPECT_NEAR(double(lastTotal), 2e6, 1e4);
}

TEST_F(TEncoderTest, TheRunEndsWithoutAnyHandler) {
    TFFEncoder e;
    AddTasks(e, 2);
    e.Start(2);
    EXPECT_TRUE(WaitServicing([&] { return e.Terminated(); }, std::chrono::seconds(60)));
    ExpectConverted(2);
}

TEST_F(TEncoderTest, FailuresArriveAsTerminationsWithTheirMessages) {
    TRunLog log;  // outlives the encoder, whose delivery threads set its event
    TFFEncoder e;
    log.Attach(e);
    ASSERT_EQ(e.AddTask(Tone), 0);  // no output
    ASSERT_EQ(e.AddTask(Tone), 1);
    ASSERT_TRUE(e.SetOutputFile(1, Dir + "pcm.ogg", "acodec=pcm_s16le"));  // Ogg cannot hold PCM
    e.Start(1);
    ASSERT_TRUE(log.Wait());
    std::vector<TTerminateInfo> t = log.Terminations;
    ASSERT_EQ(t.size(), 3u);
    std::sort(t.begin(), t.end() - 1, [](const auto& a, const auto& b) { return a.TaskIndex < b.TaskIndex; });
    EXPECT_TRUE(t[0].Exception);
    EXPECT_FALSE(t[0].Finished);
    EXPECT_EQ(t[0].ExceptionMsg, "At least one output file must be specified");
    EXPECT_TRUE(t[1].Exception);
    EXPECT_FALSE(t[1].Finished);
    EXPECT_EQ(t[1].ExceptionMsg, "Could not write header for output file #0 (incorrect codec parameters ?)");
    EXPECT_EQ(t[2].TaskIndex, -1);
    EXPECT_TRUE(t[2].Finished);
}

TEST_F(TEncoderTest, StopEndsTheRunningTaskAndTerminatesTheWaitingOnes) {
    const std::string longTone = test::MakeTone("enc_long.wav", 440, 60, 44100, 2, "-c:a pcm_s16le");
    TRunLog log;  // outlives the encoder, whose delivery threads set its event
    TFFEncoder e;
    log.Attach(e);
    TEvent converting;
    e.SetOnAudioHook([&](TCustomEncoder*, int, int64_t, uint8_t* const*, int, int, int, AVSampleFormat) {
        converting.Set();
    });
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(e.AddTask(longTone), i);
        ASSERT_TRUE(e.SetOutputFile(i, Dir + "stop" + std::to_string(i) + ".ogg", "AudioHook=1"));
    }
    e.Start(1);
    ASSERT_TRUE(WaitServicing(converting, std::chrono::seconds(30)));
    e.Pause();
    EXPECT_TRUE(e.Paused());
    e.Resume();
    EXPECT_FALSE(e.Paused());
    e.Pause();
    e.Stop(true);  // stopping a paused run ends it, and it reads so
    EXPECT_FALSE(e.Paused());
    ASSERT_TRUE(log.Wait());
    std::vector<TTerminateInfo> t = log.Terminations;
    ASSERT_EQ(t.size(), 5u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(t[i].Finished) << t[i].TaskIndex;
        EXPECT_FALSE(t[i].Exception) << t[i].ExceptionMsg;
    }
    EXPECT_EQ(t[4].TaskIndex, -1);
    // The stopped output ends with its trailer: what was written decodes.
    const test::TAudioCheck c = test::CheckAudio(Dir + "stop0.ogg");
    ASSERT_TRUE(c.Ok) << c.Error;
    EXPECT_LT(c.Duration, 60);
}

TEST_F(TEncoderTest, AnEmptyRunIsDoneAtOnce) {
    TRunLog log;  // outlives the encoder, whose delivery threads set its event
    TFFEncoder e;
    log.Attach(e);
    e.Start(2);
    ASSERT_TRUE(log.Wait());
    EXPECT_EQ(log.Indices(), (std::vector<int>{-1}));
    EXPECT_TRUE(e.Terminated());
    e.ClearTasks();
}

TEST_F(TEncoderTest, TasksCanBeReorderedAndRemovedBeforeTheRun) {
    TFFEncoder e;
    AddTasks(e, 3);
    TFFmpeg* first = &e.Task(0);
    TFFmpeg* last = &e.Task(2);
    e.Exchange(0, 2);
    EXPECT_EQ(e.GetTaskIndex(first), 2);
    EXPECT_EQ(e.GetTaskIndex(last), 0);
    e.RemoveTask(1);
    EXPECT_EQ(e.TasksCount(), 2);
    EXPECT_EQ(e.GetTaskIndex(first), 1);
    EXPECT_THROW(e.RemoveTask(2), std::out_of_range);
    EXPECT_THROW(e.Exchange(0, -1), std::out_of_range);
}

TEST_F(TEncoderTest, JoinedInputsBecomeOneOutput) {
    TRunLog log;  // outlives the encoder, whose delivery threads set its event
    TFFEncoder e;
    log.Attach(e);
    ASSERT_EQ(e.AddTask(Tone), 0);
    ASSERT_TRUE(e.AddInputFile(0, Tone, "TimeStart=500000"));
    ASSERT_TRUE(e.SetOutputFile(0, Dir + "joined.ogg", "Join=1"));
    e.Start(0);
    ASSERT_EQ(log.Terminations.size(), 2u);
    EXPECT_TRUE(log.Terminations[0].Finished) << log.Terminations[0].ExceptionMsg;
    const test::TAudioCheck c = test::CheckAudio(Dir + "joined.ogg");
    ASSERT_TRUE(c.Ok) << c.Error;
    EXPECT_NEAR(c.Duration, 3.5, 0.1);
}

namespace {

// Sets an event the first time a thread other than the main one hands something to the
// main thread, and restores the process-wide hook and log settings afterwards.
struct TFirstHandOver {
    TEvent Happened;
    TFirstHandOver() {
        SetMainThreadWakeUp([this] {
            if (!IsMainThread()) Happened.Set();
        });
    }
    ~TFirstHandOver() { SetMainThreadWakeUp(nullptr); }
};

struct TQuietLog {
    std::vector<std::string> Lines;  // main thread only
    std::vector<uint32_t> Threads;
    TQuietLog() {
        // Quiet passes only the lines logged at that level: the transcoder's fatal ones.
        DefaultLogger()->SetLogLevel(llQuiet);
        DefaultLogger()->SetOnLog([this](TFFBaseComponent*, uint32_t AThreadID, TLogLevel, const std::string& AMsg) {
            Lines.push_back(AMsg);
            Threads.push_back(AThreadID);
        });
    }
    ~TQuietLog() {
        DefaultLogger()->SetOnLog(nullptr);
        DefaultLogger()->SetLogLevel(llInfo);
    }
};

}  // namespace

// A task that starts another as it ends holds the terminate lock while the new task
// logs; Stop on the main thread takes that lock, so the log line must not wait for it.
TEST_F(TEncoderTest, StopWhileAnEndingTaskStartsTheNextOneThatLogs) {
    TQuietLog logLines;
    TRunLog log;  // outlives the encoder, whose delivery threads set its event
    TFFEncoder e;
    log.Attach(e);
    AddTasks(e, 1);
    ASSERT_EQ(e.AddTask(Tone), 1);  // no output: it fails as it starts, logging why
    TFirstHandOver handOver;
    e.Start(1);
    ASSERT_TRUE(handOver.Happened.WaitFor(std::chrono::seconds(30)));  // the line is on its way
    {
        test::TWatchdog watchdog(std::chrono::seconds(20), "Stop");
        e.Stop(true);
    }
    ASSERT_TRUE(log.Wait());
    std::vector<TTerminateInfo> t = log.Terminations;
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[2].TaskIndex, -1);
    // The two tasks' ends are delivered on threads of their own, in either order.
    std::sort(t.begin(), t.end() - 1, [](const auto& a, const auto& b) { return a.TaskIndex < b.TaskIndex; });
    EXPECT_TRUE(t[0].Finished) << t[0].ExceptionMsg;
    EXPECT_EQ(t[1].ExceptionMsg, "At least one output file must be specified");
    ASSERT_EQ(logLines.Lines, (std::vector<std::string>{"At least one output file must be specified"}));
    EXPECT_NE(logLines.Threads[0], CurrentThreadID());
    ExpectConverted(1);
}

// A synchronous run stopped from its own progress handler: the waiting tasks end on
// threads of their own, and their termination handler waits for the main thread.
TEST_F(TEncoderTest, ASynchronousRunStoppedFromAHandlerEndsWhileHandlersWaitForTheMainThread) {
    TFFEncoder e;
    std::vector<int> order;  // main thread only
    std::set<uint32_t> handlerThreads;
    std::mutex threadsLock;  // guards handlerThreads
    TEvent allDone;
    e.SetOnTerminate([&](TCustomEncoder*, const TTerminateInfo& AInfo) {
        {
            std::lock_guard<std::mutex> g(threadsLock);
            handlerThreads.insert(CurrentThreadID());
        }
        CallInMainThread([&, AInfo] {
            order.push_back(AInfo.TaskIndex);
            if (AInfo.TaskIndex == -1) allDone.Set();
        });
    });
    TFirstHandOver handOver;
    bool stopped = false, handedOver = false;
    e.SetOnProgress([&](TCustomEncoder* ASender, const TProgressInfo*) {
        if (stopped) return;
        stopped = true;
        ASender->Stop(false);
        // The running task ends (and so takes the terminate lock) only once a waiting
        // task's handler waits for this thread.
        handedOver = handOver.Happened.WaitFor(std::chrono::seconds(20));
    });
    AddTasks(e, 3);
    {
        test::TWatchdog watchdog(std::chrono::seconds(30), "the stopped synchronous run");
        e.Start(0);
        ASSERT_TRUE(WaitServicing(allDone, std::chrono::seconds(30)));
    }
    EXPECT_TRUE(handedOver);
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order.back(), -1);
    std::sort(order.begin(), order.end() - 1);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, -1}));
    EXPECT_GT(handlerThreads.size(), 1u);  // the waiting tasks' ends came from other threads
}

// A progress call queued for the main thread finds its handler cleared by the time the
// main thread takes it: it is dropped, and the task goes on.
TEST_F(TEncoderTest, AQueuedProgressCallIsDroppedWhenItsHandlerIsCleared) {
    TRunLog log;  // outlives the encoder, whose delivery threads set its event
    TFFEncoder e;
    log.Attach(e);
    int calls = 0;
    e.SetOnProgress([&](TCustomEncoder*, const TProgressInfo*) { ++calls; });
    AddTasks(e, 1);
    TFirstHandOver handOver;
    e.Start(1);
    ASSERT_TRUE(handOver.Happened.WaitFor(std::chrono::seconds(30)));  // a report waits for the main thread
    e.SetOnProgress(nullptr);
    ASSERT_TRUE(log.Wait());
    EXPECT_EQ(calls, 0);
    ASSERT_EQ(log.Terminations.size(), 2u);
    EXPECT_TRUE(log.Terminations[0].Finished);
    EXPECT_FALSE(log.Terminations[0].Exception) << log.Terminations[0].ExceptionMsg;
}

// The application clears and sets the handlers from the main thread while tasks run and
// report on their workers (ThreadSanitizer checks the hand-over).
TEST_F(TEncoderTest, HandlersChangeWhileTasksReport) {
    const std::string longTone = test::MakeTone("enc_long.wav", 440, 60, 44100, 2, "-c:a pcm_s16le");
    TRunLog log;  // outlives the encoder, whose delivery threads set its event
    TFFEncoder e;
    log.Attach(e);
    std::atomic<int> hooks{0}, reports{0};
    int mainReports = 0;
    const auto hook = [&](TCustomEncoder*, int, int64_t, uint8_t* const*, int, int, int, AVSampleFormat) {
        ++hooks;
        WakeMainThreadWaiters();
    };
    const auto progress = [&](TCustomEncoder*, const TProgressInfo*) {
        ++reports;
        if (IsMainThread()) ++mainReports;
        WakeMainThreadWaiters();
    };
    e.SetProgressInterval(100);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(e.AddTask(longTone), i);
        ASSERT_TRUE(e.SetOutputFile(i, Dir + "change" + std::to_string(i) + ".ogg", "AudioHook=1"));
    }
    e.Start(2);
    for (int round = 0; round < 3; ++round) {
        const int hooksBefore = hooks.load(), reportsBefore = reports.load();
        e.SetOnAudioHook(hook);
        e.SetOnProgress(progress);
        WaitServicing([&] { return e.Terminated() || (hooks.load() > hooksBefore && reports.load() > reportsBefore); },
                      std::chrono::seconds(30));
        e.SetOnAudioHook(nullptr);
        e.SetOnProgress(nullptr);
    }
    const int mainReportsAtClear = mainReports;
    e.Stop(true);
    ASSERT_TRUE(log.Wait());
    EXPECT_EQ(mainReports, mainReportsAtClear);  // nothing reaches the main thread once cleared
    EXPECT_GT(hooks.load(), 0);
    EXPECT_GT(reports.load(), 0);
    e.SetOnTerminate(nullptr);  // the all-done delivery may still be on its way out
}

// The video hooks and previews of a real video conversion reach the encoder's events:
// the input hook's square is in the output and its stop ends its calls, the output hook
// sees every picture at the depth asked for, preview bitmaps come on the main thread at
// most once per preview interval, and a closed previewer ends the previews.
TEST_F(TEncoderTest, VideoHooksAndPreviewsReachTheirEvents) {
    const std::string clip = test::MakeMedia(
        "enc_clip.mkv", "-f lavfi -i testsrc2=size=160x120:rate=25:duration=2 -c:v mpeg4 -q:v 3");
    TRunLog log;  // outlives the encoder, whose delivery threads set its event
    TFFEncoder e;
    log.Attach(e);
    int inputCalls = 0;
    std::vector<int> outputFrames;
    std::vector<int64_t> previews;
    std::vector<TBitmap> previewPictures;
    e.SetOnVideoInputHook([&](TCustomEncoder*, THookInfo* AInfo) {
        ++inputCalls;
        EXPECT_EQ(AInfo->TaskIndex, 0);
        TBitmap& b = *AInfo->Bitmap;
        for (int y = 0; y < 40; ++y) std::fill_n(b.Pixels.data() + y * b.Stride, 40 * 3, 0);  // a black square
        AInfo->StopHook = true;  // only the first picture
    });
    e.SetOnVideoOutputHook([&](TCustomEncoder*, THookInfo* AInfo) {
        EXPECT_EQ(AInfo->Bitmap->BitsPixel, 32);
        EXPECT_TRUE(AInfo->Update);
        AInfo->Update = false;  // looked at only
        outputFrames.push_back(AInfo->FrameNumber);
    });
    e.SetOnPreviewBitmap([&](TCustomEncoder*, const TPreviewInfo& AInfo) {
        EXPECT_TRUE(IsMainThread());
        EXPECT_EQ(AInfo.Bitmap->Width, 160);
        previews.push_back(AInfo.PTS);
        previewPictures.push_back(*AInfo.Bitmap);
    });
    e.SetPreviewBitmap(true);
    ASSERT_EQ(e.AddTask(clip), 0) << e.LastErrMsg();
    ASSERT_TRUE(e.SetOutputFile(0, Dir + "hooked.mkv",
                                "VideoInputHook=1\nVideoOutputHook=1\nVideoHookBitsPixel=32\nvcodec=mpeg4\nan"))
        << e.LastErrMsg();
    e.Start(1);
    ASSERT_TRUE(log.Wait());
    ASSERT_TRUE(log.Terminations.at(0).Finished) << log.Terminations.at(0).ExceptionMsg;
    EXPECT_EQ(inputCalls, 1);
    EXPECT_EQ(outputFrames.size(), 50u);
    ASSERT_GE(previews.size(), 15u);
    for (size_t i = 1; i < previews.size(); ++i) EXPECT_GE(previews[i] - previews[i - 1], 100000) << i;

    // Every picture of the output, in order.
    std::string error;
    const std::vector<TBitmap> pictures = test::DecodePictures(Dir + "hooked.mkv", error);
    ASSERT_EQ(pictures.size(), 50u) << error;
    // The first picture has the square, the second not.
    auto pixelSum = [](const TBitmap& b) {
        const uint8_t* p = b.Pixels.data() + 10 * b.Stride + 10 * b.BitsPixel / 8;
        return p[0] + p[1] + p[2];
    };
    EXPECT_LT(pixelSum(pictures[0]), 60) << "the square";
    EXPECT_GT(pixelSum(pictures[1]), 60) << "the test pattern";
    // Each preview is the picture of its time: closer to it than to one five pictures on.
    const auto difference = test::MeanDifference;
    ASSERT_EQ(previews.size(), previewPictures.size());
    for (size_t i = 1; i < previews.size(); ++i) {
        const size_t at = size_t(previews[i] / 40000);
        if (at + 5 >= pictures.size()) break;
        SCOPED_TRACE(previews[i]);
        ASSERT_EQ(previewPictures[i].BitsPixel, pictures[at].BitsPixel);
        EXPECT_LT(difference(previewPictures[i], pictures[at]), 4);
        EXPECT_LT(difference(previewPictures[i], pictures[at]), difference(previewPictures[i], pictures[at + 5]));
    }
}

TEST_F(TEncoderTest, AClosedPreviewEndsThePreviews) {
    const std::string clip = test::MakeMedia(
        "enc_clip.mkv", "-f lavfi -i testsrc2=size=160x120:rate=25:duration=2 -c:v mpeg4 -q:v 3");
    struct TClosing : TPreviewer {
        std::atomic<int> Paints{0};
        bool PaintFrame(const TBitmap&, int, int64_t) override { return ++Paints < 3; }  // closed at the third
    } previewer;
    TRunLog log;  // outlives the encoder, whose delivery threads set its event
    TFFEncoder e;
    log.Attach(e);
    e.SetPreviewer(&previewer);
    e.SetPreview(true);
    ASSERT_EQ(e.AddTask(clip), 0) << e.LastErrMsg();
    ASSERT_TRUE(e.SetOutputFile(0, Dir + "previewed.mkv", "vcodec=mpeg4\nan")) << e.LastErrMsg();
    e.Start(1);
    ASSERT_TRUE(log.Wait());
    EXPECT_TRUE(log.Terminations.at(0).Finished) << log.Terminations.at(0).ExceptionMsg;
    EXPECT_EQ(previewer.Paints.load(), 3);
    // A copied video stream cannot be previewed: the frames are never decoded.
    TRunLog copyLog;  // outlives the encoder
    TFFEncoder copy;
    copy.SetPreview(true);
    ASSERT_EQ(copy.AddTask(clip), 0) << copy.LastErrMsg();
    ASSERT_TRUE(copy.SetOutputFile(0, Dir + "copied.mkv", "vcodec=copy\nan")) << copy.LastErrMsg();
    copyLog.Attach(copy);
    copy.Start(1);
    ASSERT_TRUE(copyLog.Wait());
    EXPECT_NE(copyLog.Terminations.at(0).ExceptionMsg.find("-vcodec copy and PostHooks are incompatible"),
              std::string::npos)
        << copyLog.Terminations.at(0).ExceptionMsg;
}
