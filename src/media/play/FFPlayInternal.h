// What the player's engine files share: the engine's routines, the user event numbers
// and small helpers. Not part of the player's interface.
#pragma once

#include "media/base/FFLog.h"
#include "media/play/FFPlay.h"

namespace vt {

// User events of the play thread; each carries the TVideoState in data1.
constexpr int AllocPictureEvent = SDL_USEREVENT;      // 24
constexpr int RefreshEvent = SDL_USEREVENT + 1;       // 25
constexpr int QuitEvent = SDL_USEREVENT + 2;          // 26
constexpr int ReopenVideoEvent = SDL_USEREVENT + 3;   // 27

constexpr int64_t MaxQueueSize = 15 * 1024 * 1024;
constexpr int64_t MaxAudioQueueSize = 327680;
constexpr int MinFrames = 5;
constexpr double AVNoSyncThreshold = 10.0;
constexpr int SDLAudioBufferSamples = 1024;
constexpr int PacketNodeSize = 72;

// Log lines the audio callback leaves for the play thread (TVideoState::audio_log_flags).
constexpr int AudioLogDecodeFailed = 1;
constexpr int AudioLogCannotConvert = 2;
constexpr int AudioLogConvertFailed = 4;

// Monotonic time in microseconds.
inline int64_t NowUs() { return ff::av_gettime_relative(); }
inline double NowSec() { return ff::av_gettime_relative() / 1000000.0; }

// Counts a public call that waits (TCustomPlayer::FBusy), for the calls nested in it.
class TBusyScope {
public:
    explicit TBusyScope(int& ACount) : FCount(ACount) { ++FCount; }
    ~TBusyScope() { --FCount; }
    TBusyScope(const TBusyScope&) = delete;
    TBusyScope& operator=(const TBusyScope&) = delete;

private:
    int& FCount;
};

struct TVideoDecoding;  // the video thread's own state (FFPlayVideo.cpp)

// The reading thread's own bookkeeping of the input's end and damage.
struct TReadState {
    bool Eof = false;        // the input gave all it has (or failed): what was read plays out
    int64_t DamagedAt = -1;  // the input's position at the last data it could not read
    int StuckAtDamage = 0;   // data errors in a row without the position moving on
};

struct TPlayEngine {
    // FFPlayEngine.cpp
    // The reading thread: OpenInput, then ReadLoop until the playback ends; its end
    // (FinishReading) answers pending requests and closes the components and input.
    static void ReadThread(TCustomPlayer* p, TVideoState* is);
    static bool OpenInput(TCustomPlayer* p, TVideoState* is, const std::function<void()>& ASwitchToAbort);
    static void ReadLoop(TCustomPlayer* p, TVideoState* is, AVPacket* pkt);
    static bool ReadFailed(TCustomPlayer* p, TVideoState* is, int r, TReadState& AState);
    static void QueuePacket(TVideoState* is, AVPacket* pkt);
    static void FinishReading(TCustomPlayer* p, TVideoState* is);
    // Wakes the reading thread (and the refresh thread) after a seek, switch, pause or end.
    static void WakeReader(TVideoState* is);
    // Wakes the reading thread after a consumer took a packet; lock-free, and no system
    // call unless the reader waits.
    static void PacketsTaken(TVideoState* is);
    template <typename TDone>
    static void WaitToRead(TVideoState* is, TDone ADone);
    // Wakes the refresh thread to look at the picture queue again.
    static void RefreshWake(TVideoState* is);
    static std::chrono::microseconds TimeToRefresh(TCustomPlayer* p, TVideoState* is);
    static void ServeAllocation(TCustomPlayer* p, TVideoState* is);
    static bool ComponentOpen(TCustomPlayer* p, TVideoState* is, int AStreamIndex);
    static AVCodecContext* OpenDecoder(TCustomPlayer* p, AVStream* st);
    static bool OpenAudioDevice(TCustomPlayer* p, TVideoState* is, AVCodecContext* ctx, SDL_AudioSpec& ASpec);
    static double FrameDelay(TCustomPlayer* p, AVFormatContext* ic, AVStream* st, AVCodecContext* ctx,
                             int AStreamIndex);
    static void ComponentClose(TCustomPlayer* p, TVideoState* is, int AStreamIndex);
    static void RefreshThread(TCustomPlayer* p, TVideoState* is);
    static void HandleSeek(TCustomPlayer* p, TVideoState* is);
    static void HandleSwitch(TCustomPlayer* p, TVideoState* is);
    static bool OpeningTimedOut(TCustomPlayer* p);
    static bool PlaybackAborted(TCustomPlayer* p);
    // FFPlayAudio.cpp
    static void SDLCALL AudioCallback(void* AOpaque, Uint8* AStream, int ALen);
    static int AudioDecodeFrame(TCustomPlayer* p, TVideoState* is, double& APts);
    static int ConvertAudioFrame(TVideoState* is, AVFrame* AFrame);
    static int CutBeforeSeekTarget(TVideoState* is, double& AStart, int ASize);
    static int SynchronizeAudio(TCustomPlayer* p, TVideoState* is, uint8_t* ASamples, int ASize);
    static void UpdateSampleDisplay(TVideoState* is, const uint8_t* ASamples, int ASize);
    static void FreeAudioDecoding(TVideoState* is);
    static void FlushAudioLog(TCustomPlayer* p, TVideoState* is);
    // FFPlayVideo.cpp
    static void VideoThread(TCustomPlayer* p, TVideoState* is);
    static void SubtitleThread(TCustomPlayer* p, TVideoState* is);
    static void VideoOpen(TCustomPlayer* p, TVideoState* is, bool AForce);
    static void AllocPicture(TCustomPlayer* p, TVideoState* is);
    static void VideoRefresh(TCustomPlayer* p, TVideoState* is, bool AAdvance);
    static void VideoDisplay(TCustomPlayer* p, TVideoState* is);
    static void FreePictures(TCustomPlayer* p, TVideoState* is);
    static void FreeSubPictures(TVideoState* is);
    static double ComputeTargetTime(TCustomPlayer* p, TVideoState* is, double APts);
    static void RunVideoHook(TCustomPlayer* p, TVideoState* is, const TCustomPlayer::TVideoHookEvent& AHook,
                             SDL_Overlay* bmp, double APts, SwsContext*& toRGB, SwsContext*& fromRGB,
                             TPlayerBitmap& bitmap);
    static void VideoThreadEnded(TCustomPlayer* p, TVideoState* is);
    static bool FeedVideoDecoder(TCustomPlayer* p, TVideoState* is, TVideoDecoding& d);
    static void FlushVideo(TVideoState* is, TVideoDecoding& d);
    static bool FilterPicture(TCustomPlayer* p, TVideoState* is, TVideoDecoding& d, bool AStepping);
    static bool PassPicture(TCustomPlayer* p, TVideoState* is, TVideoDecoding& d, int64_t APos, int ARepeat,
                            bool AStepping);
    static void SeekReached(TVideoState* is, TVideoDecoding& d);
    static bool SeekEndsAtEnd(TCustomPlayer* p, TVideoState* is, TVideoDecoding& d, bool AStepping);
    static void AnswerSeek(TCustomPlayer* p, TVideoState* is);  // under pictq_mutex
    static void NoPictureComes(TCustomPlayer* p, TVideoState* is);
    static bool QueuePicture(TCustomPlayer* p, TVideoState* is, AVFrame* AFrame, double APts, int64_t APos,
                             bool AStepping);
    static void DisplayPicture(TCustomPlayer* p, TVideoState* is);
    static void DrawAudio(TCustomPlayer* p, TVideoState* is);
    static void NextPicture(TVideoState* is);
    static bool VideoLive(TVideoState* is) { return is->video_stream.load() >= 0 && !is->video_done.load(); }
    static void BlendSubtitle(SDL_Overlay* bmp, const AVSubtitle& sub);
    static void FillRect(const TSDLEntryPoints& sdl, SDL_Surface* s, int x, int y, int w, int h, Uint32 color);
    static int ModSamples(int a);
};

}  // namespace vt
