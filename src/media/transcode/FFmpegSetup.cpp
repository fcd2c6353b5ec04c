// The set-up of a conversion run: stream binding, codec opening, metadata, chapters and
// headers; and the run clean-up that frees what the run made.
#include <cmath>
#include <cstdarg>
#include <strings.h>

#include "media/base/FFLog.h"
#include "media/base/FFUtils.h"
#include "media/base/UnicodeProtocol.h"
#include "media/transcode/FFmpeg.h"
#include "media/transcode/FileTags.h"

namespace vt {

namespace {

// Gives the printable name of a media type for the mapping dump and the error messages.
std::string TypeName(AVMediaType t) { return MediaTypeName(static_cast<int>(t)); }

void CopyMetadata(AVDictionary** dst, const AVDictionary* src) { CopyTags(dst, src); }

}  // namespace

// Prints each output's format, then one line per bound output stream in the form "input
// #file.stream -> output #file.stream (type)". It runs at the end of SetupRun and also from
// SetupFailure, where it shows however much of the mapping exists so far.
void TCustomFFmpeg::DumpMapping() {
    // In join mode only the first output file is dumped, because later files share its streams.
    // For example, three join files give 1 and zero files give 0.
    const int outputs = FMux.join ? std::min(FMux.nb_files, 1) : FMux.nb_files;
    for (int i = 0; i < outputs; ++i)
        ff::av_dump_format(FMux.files[i].ctx, i, FMux.files[i].ctx->url, 1);
    // A negative verbosity keeps the format dump but drops the mapping lines.
    if (FOpt.Diag.verbose < 0) return;
    FFLog(nullptr, llVerbose, "Stream mapping:");
    for (TAVOutputStream* ost : FMux.streams) {
        // A stream with a negative source index has no input to name, so it gets no line.
        if (ost->source_index < 0) continue;
        const TAVInputStream* ist = FDemux.streams[ost->source_index].get();
        // Names the type from the muxer stream's parameters. While these are still unknown, before
        // any parameters have been copied or filled from the encoder, it falls back to the encoder
        // context's type.
        std::string line = StrFormat("  Stream #%d.%d -> #%d.%d (%s)", ist->file_index, ist->index,
                                  FMux.join ? 0 : ost->file_index, ost->index,
                                  TypeName(ost->st->codecpar->codec_type == AVMEDIA_TYPE_UNKNOWN
                                               ? ost->enc->codec_type
                                               : ost->st->codecpar->codec_type)
                                      .c_str());
        // A sync stream is shown only when it differs from the source. Without explicit maps it is
        // always the source itself.
        if (ost->sync_ist && ost->sync_ist != ist)
            line += StrFormat(" [sync #%d.%d (%s)]", ost->sync_ist->file_index, ost->sync_ist->index,
                           TypeName(ost->sync_ist->st->codecpar->codec_type).c_str());
        FFLogText(nullptr, llVerbose, line);
    }
}

// Logs a set-up failure after the mapping so far, and raises it.
void TCustomFFmpeg::SetupFailure(const std::string& AMsg) {
    // Dumping before logging puts the mapping above the error. Because the method always throws,
    // code after a call to it runs only when the check passed.
    DumpMapping();
    FFLogText(nullptr, llError, AMsg);
    throw FFmpegException(AMsg);
}

// The order matters. Binding must come before PrepareStreams reads source_index. Tags, chapters
// and the cover must be set before the files are made and the headers written.
// DiscardUnusedStreams follows CarryTagsAndCover because FrontCover ignores streams already set to
// AVDISCARD_ALL. Cover packets need a written header. Bitstream filters copy parameters that are
// final only after the encoders are open.
void TCustomFFmpeg::SetupRun() {
    BuildInputTables();
    CollectOutputStreams();
    BindStreams();
    PrepareStreams();
    WarnIdleOptions();
    // Subtitle encoders open their decoders here, ahead of OpenDecoders, which then skips any
    // decoder already open.
    OpenEncoders();
    OpenDecoders();
    CopyMetadataMaps();
    CopyAllChapters();
    CarryTagsAndCover();
    DiscardUnusedStreams();
    CreateOutputFiles();
    WriteHeaders();
    WriteCovers();
    OpenBitstreamFilters();
    DumpMapping();
}

// One record per stream known at open; later streams have no place (see TInputFile).
void TCustomFFmpeg::BuildInputTables() {
    FDemux.streams.clear();
    // Each file's offset into the flat stream list. For example, if file 0 has 2 streams and file
    // 1 has 3, the offsets are 0 and 2, so stream #1.1 is entry 3.
    FDemux.file_first_stream.assign(static_cast<size_t>(FDemux.nb_files), 0);
    for (int f = 0; f < FDemux.nb_files; ++f) {
        FDemux.file_first_stream[f] = static_cast<int>(FDemux.streams.size());
        AVFormatContext* ic = FDemux.files[f].ctx;
        // Counts the streams known when the file was opened, not ic->nb_streams, so streams that
        // appear later get no record.
        for (int i = 0; i < FDemux.files[f].nb_streams; ++i) {
            auto ist = std::make_unique<TAVInputStream>();
            ist->st = ic->streams[i];
            ist->file_index = f;
            ist->index = i;
            // With rate emulation, each stream records its wall-clock start.
            if (FOpt.Timing.rate_emu) ist->start = ff::av_gettime();
            FDemux.streams.push_back(std::move(ist));
        }
    }
    FDemux.eof.assign(static_cast<size_t>(FDemux.nb_files), false);
    // Sized by FMaxFiles rather than by the number of open inputs.
    FDemux.no_packet.assign(static_cast<size_t>(FMaxFiles), false);
    FDemux.no_packet_count = 0;
}

// The run's output streams, file by file, and the checks of the stream maps.
void TCustomFFmpeg::CollectOutputStreams() {
    FMux.streams.clear();
    for (int j = 0; j < FMux.nb_files; ++j) {
        AVFormatContext* oc = FMux.files[j].ctx;
        // A container must have at least one stream unless its format declares that it needs none.
        // The format is dumped before the error is raised.
        if (oc->nb_streams == 0 && !(oc->oformat->flags & AVFMT_NOSTREAMS)) {
            ff::av_dump_format(oc, j, oc->url, 1);
            throw FFmpegException(StrFormat("Output file #%d does not contain any stream", j));
        }
        // Flattened in file order, so entry n here lines up with stream_maps[n] and
        // output_codecs[n].
        for (auto& ost : FMux.files[j].streams) FMux.streams.push_back(ost.get());
    }
    // Taken from the first output file only.
    FMux.streams_per_file = FMux.nb_files > 0 ? static_cast<int>(FMux.files[0].streams.size()) : 0;
    // Maps are all-or-nothing: either none, or exactly one per output stream. For example, two
    // outputs of two streams each need four maps.
    if (!FOpt.Maps.stream_maps.empty() && FOpt.Maps.stream_maps.size() != FMux.streams.size())
        throw FFmpegException("Number of stream maps must match number of output streams");
    for (const TAVStreamMap& m : FOpt.Maps.stream_maps) {
        // Both the source and the sync stream are checked against the stream counts known at open.
        // This keeps the table lookups in BindStreams within range.
        if (m.file_index < 0 || m.file_index >= FDemux.nb_files || m.stream_index < 0 ||
            m.stream_index >= FDemux.files[m.file_index].nb_streams)
            throw FFmpegException(StrFormat("Could not find input stream #%d.%d", m.file_index, m.stream_index));
        if (m.sync_file_index < 0 || m.sync_file_index >= FDemux.nb_files || m.sync_stream_index < 0 ||
            m.sync_stream_index >= FDemux.files[m.sync_file_index].nb_streams)
            throw FFmpegException(
                StrFormat("Could not find sync stream #%d.%d", m.sync_file_index, m.sync_stream_index));
    }
}

// The input stream an unmapped output stream of the type takes, or -1.
int TCustomFFmpeg::ChooseSourceStream(AVMediaType AType, int AOutputFile) const {
    // With no program id every stream passes. Otherwise the stream must be listed in a program of
    // that id within its own file.
    auto inProgram = [this](const TAVInputStream* ist) {
        if (!FOpt.Maps.opt_programid) return true;
        AVFormatContext* ic = FDemux.files[ist->file_index].ctx;
        for (unsigned p = 0; p < ic->nb_programs; ++p) {
            if (ic->programs[p]->id != FOpt.Maps.opt_programid) continue;
            for (unsigned s = 0; s < ic->programs[p]->nb_stream_indexes; ++s)
                if (static_cast<int>(ic->programs[p]->stream_index[s]) == ist->index) return true;
        }
        return false;
    };
    // bestFrames starts at -1 so that the first candidate, which scores 0, is taken.
    int best = -1, bestFrames = -1;
    for (size_t i = 0; i < FDemux.streams.size(); ++i) {
        const TAVInputStream* ist = FDemux.streams[i].get();
        // A candidate must still have discard equal to 1, meaning no earlier output has taken it
        // (BindStreams sets 0). It must not be discarded by the demuxer and must be of the wanted
        // type. In join mode it must come from the input with the same number as the output.
        if (ist->discard != 1 || ist->st->discard == AVDISCARD_ALL || ist->st->codecpar->codec_type != AType ||
            !inProgram(ist) || (FMux.join && ist->file_index != AOutputFile))
            continue;
        // Cover pictures are no video to carry on.
        if (AType == AVMEDIA_TYPE_VIDEO && (ist->st->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
        // The library no longer tells the frames it probed; the stream its own
        // best-stream choice names ranks first, then the first in order.
        AVFormatContext* ic = FDemux.files[ist->file_index].ctx;
        // Because only a strictly higher score replaces the current choice, ties keep the earlier
        // stream. For example, if the library names stream 1 among candidates 0, 1 and 2, stream 0
        // is held first and then replaced by 1.
        const int frames = ff::av_find_best_stream(ic, AType, -1, -1, nullptr, 0) == ist->index ? 1 : 0;
        if (frames > bestFrames) {
            best = static_cast<int>(i);
            bestFrames = frames;
        }
    }
    // The fallback applies only without a program filter and outside join mode. It accepts a
    // stream already used by another output, and because the loop keeps overwriting, the last
    // match wins.
    if (best < 0 && !FOpt.Maps.opt_programid && !FMux.join) {
        for (size_t i = 0; i < FDemux.streams.size(); ++i) {
            const TAVInputStream* ist = FDemux.streams[i].get();
            if (ist->st->codecpar->codec_type == AType && ist->st->discard != AVDISCARD_ALL) best = static_cast<int>(i);
        }
    }
    return best;
}

// Each output stream gets its source: the map's, or the best unused stream of its type.
void TCustomFFmpeg::BindStreams() {
    for (size_t n = 0; n < FMux.streams.size(); ++n) {
        TAVOutputStream* ost = FMux.streams[n];
        const AVMediaType otype = ost->enc->codec_type;
        const int j = ost->file_index, k = ost->index;
        // With maps, the n-th map feeds the n-th output stream.
        if (!FOpt.Maps.stream_maps.empty()) {
            const TAVStreamMap& m = FOpt.Maps.stream_maps[n];
            // Converts the map's file and stream pair into an index in the flat table through the
            // per-file offsets.
            ost->source_index = FDemux.file_first_stream[m.file_index] + m.stream_index;
            const AVMediaType itype = FDemux.streams[ost->source_index]->st->codecpar->codec_type;
            // A map joining streams of different types is refused, after the output's format is
            // dumped.
            if (itype != otype) {
                ff::av_dump_format(FMux.files[j].ctx, j, FMux.files[j].ctx->url, 1);
                throw FFmpegException(StrFormat("Codec type mismatch for mapping #%d.%d (%s) -> #%d.%d (%s)",
                                                m.file_index, m.stream_index, TypeName(itype).c_str(), j, k,
                                                TypeName(otype).c_str()));
            }
            ost->sync_ist = FDemux.streams[FDemux.file_first_stream[m.sync_file_index] + m.sync_stream_index].get();
        } else {
            const int best = ChooseSourceStream(otype, j);
            if (best < 0) {
                ff::av_dump_format(FMux.files[j].ctx, j, FMux.files[j].ctx->url, 1);
                throw FFmpegException(StrFormat("Could not find input stream matching output stream #%d.%d (%s)", j,
                                                k, TypeName(otype).c_str()));
            }
            ost->source_index = best;
            // Without maps, the source also serves as the sync stream.
            ost->sync_ist = FDemux.streams[best].get();
        }
        // Marks the input as used, so ChooseSourceStream passes over it for later outputs and
        // DiscardUnusedStreams leaves it readable.
        FDemux.streams[ost->source_index]->discard = 0;
        ost->show_fps = 1;
    }
}

// Streams no output takes are not read at all: a demuxer then skips their data, so
// damage there (a video table pointing past the end) cannot end the audio. After the
// covers are chosen: a cover is taken from its stream's picture, not read.
void TCustomFFmpeg::DiscardUnusedStreams() {
    // Any input stream whose discard flag is still nonzero was taken by no output.
    for (const auto& ist : FDemux.streams)
        if (ist->discard) ist->st->discard = AVDISCARD_ALL;
}

// Tags and dispositions, the copy parameters of copied streams, and what each encoded
// stream needs from its decoder.
void TCustomFFmpeg::PrepareStreams() {
    for (size_t n = 0; n < FMux.streams.size(); ++n) {
        TAVOutputStream* ost = FMux.streams[n];
        TAVInputStream* ist = FDemux.streams[ost->source_index].get();
        AVCodecParameters* ipar = ist->st->codecpar;
        AVCodecContext* codec = ost->enc.get();
        // For later join files the tags, dispositions and copy parameters are skipped, since the
        // first file's stream already holds them. The compatibility checks below still run for
        // every file.
        const bool first = !FMux.join || ost->file_index == 0;  // later join files share the first's stream
        if (first) {
            if (FOpt.Maps.metadata_streams_autocopy) CopyMetadata(&ost->st->metadata, ist->st->metadata);
            ost->st->disposition = ist->st->disposition;
        }
        if (ost->stream_copy) {
            // The sum is done in 64 bits, so an extradata size near INT_MAX is refused instead of
            // wrapping.
            if (ipar->extradata_size + 8LL > INT_MAX)
                throw FFmpegException("icodec.extradata_size is invalid (too large)");
            if (ipar->codec_type == AVMEDIA_TYPE_AUDIO) {
                // The volume option, audio hooks, video hooks and post hooks all act on decoded
                // frames. Stream copy never decodes, so it rejects each of them.
                if (FOpt.Audio.volume != 256)
                    throw FFmpegException("-acodec copy and -vol are incompatible (frames are not decoded)");
                if (FOnAudioHook)
                    throw FFmpegException("-acodec copy and AudioHook are incompatible (frames are not decoded)");
            } else if (ipar->codec_type == AVMEDIA_TYPE_VIDEO) {
                if (FVideoHooks.OnInput || FVideoHooks.OnOutput)
                    throw FFmpegException("-vcodec copy and VideoHook are incompatible (frames are not decoded)");
                if (FOpt.Video.using_vhook)
                    throw FFmpegException("-vcodec copy and -vhook are incompatible (frames are not decoded)");
                if (FVideoHooks.PostHooks() != 0)
                    throw FFmpegException("-vcodec copy and PostHooks are incompatible (frames are not decoded)");
            } else if (ipar->codec_type != AVMEDIA_TYPE_SUBTITLE) {
                throw FFmpegException("invalid codec_type of output stream");
            }
            if (!first) continue;
            // A tag set on the encoder context wins over the input's tag.
            const uint32_t tag = codec->codec_tag;
            AVCodecParameters* opar = ost->st->codecpar;
            if (ff::avcodec_parameters_copy(opar, ipar) < 0) throw FFmpegException("av_mallocz fail");
            // Keep the input's tag only where the output container agrees with it.
            const AVOutputFormat* of = FMux.files[ost->file_index].ctx->oformat;
            // Without a user tag, the input's tag is kept when the container has no tag table,
            // maps that tag back to the same codec, or lists no tag for the codec. Otherwise it is
            // set to 0 so the muxer picks its own.
            if (tag)
                opar->codec_tag = tag;
            else if (!of->codec_tag || ff::av_codec_get_id(of->codec_tag, ipar->codec_tag) == ipar->codec_id ||
                     ff::av_codec_get_tag(of->codec_tag, ipar->codec_id) == 0)
                opar->codec_tag = ipar->codec_tag;
            else
                opar->codec_tag = 0;
            // The block alignment is cleared for AC3, and for MP3 when it is 1.
            if (opar->codec_type == AVMEDIA_TYPE_AUDIO &&
                ((opar->codec_id == AV_CODEC_ID_MP3 && opar->block_align == 1) || opar->codec_id == AV_CODEC_ID_AC3))
                opar->block_align = 0;
            // Copied packets keep their timestamps, so the output stream starts with the input's
            // time base.
            ost->st->time_base = ist->st->time_base;
            continue;
        }
        switch (codec->codec_type) {
            case AVMEDIA_TYPE_AUDIO:
                // Resampling is needed when the rates differ or when the audio sync method is
                // greater than 1.
                ost->audio_resample = (ipar->sample_rate != codec->sample_rate) || FOpt.Audio.sync_method > 1;
                // Records the input's sample format, channel count and rate beside the encoder's
                // settings.
                ost->resample_sample_fmt = static_cast<AVSampleFormat>(ipar->format);
                ost->resample_channels = ipar->ch_layout.nb_channels;
                ost->resample_sample_rate = ipar->sample_rate;
                // The decoding flag is what later makes OpenDecoders open the input's decoder.
                ist->decoding_needed = 1;
                ost->encoding_needed = 1;
                break;
            case AVMEDIA_TYPE_VIDEO: PrepareVideoEncoding(ost, ist, static_cast<int>(n)); break;
            case AVMEDIA_TYPE_SUBTITLE: PrepareSubtitleEncoding(ost, ist); break;
            default: throw FFmpegException("invalid codec_type of output stream");
        }
    }
}

// Options that only some runs can use say so when this run cannot.
void TCustomFFmpeg::WarnIdleOptions() {
    // copytb matters only when at least one stream is copied.
    if (FOpt.Timing.copy_tb &&
        std::none_of(FMux.streams.begin(), FMux.streams.end(), [](const TAVOutputStream* o) { return o->stream_copy; }))
        FFLog(nullptr, llWarning, "Option copytb has no effect: no stream is copied (encoded streams take the "
                                  "encoder's time base)");
    if (FOpt.Timing.loop_input && FMux.join)
        FFLog(nullptr, llWarning, "Option loop_input has no effect on joined inputs");
    WarnIdleVideoOptions();
}

// The encoders (in join mode the first file's: the others share them).
void TCustomFFmpeg::OpenEncoders() {
    for (size_t n = 0; n < FMux.streams.size(); ++n) {
        TAVOutputStream* ost = FMux.streams[n];
        // Skips copied streams and, in join mode, streams that share an encoder owned by another
        // file's stream.
        if (!ost->encoding_needed || !ost->enc_owner) continue;
        // Uses the codec chosen for output stream n if one was chosen. Otherwise it looks up the
        // encoder for the context's codec id.
        const AVCodec* codec = n < FOpt.Maps.output_codecs.size() && FOpt.Maps.output_codecs[n]
                                   ? FOpt.Maps.output_codecs[n]
                                   : ff::avcodec_find_encoder(ost->enc->codec_id);
        const std::string where =
            StrFormat("output stream #%d.%d (%s)", ost->file_index, ost->index, TypeName(ost->enc->codec_type).c_str());
        if (!codec)
            SetupFailure(StrFormat("Encoder (codec id %d) not found for %s", ost->enc->codec_id, where.c_str()));
        // A text subtitle encoder takes its styles from the decoder (opened early for it).
        if (ost->enc->codec_type == AVMEDIA_TYPE_SUBTITLE) {
            TAVInputStream* ist = FDemux.streams[ost->source_index].get();
            // Opening the decoder here makes its subtitle header available. OpenDecoders later
            // sees dec set and does not open it again.
            if (!ist->dec) OpenDecoder(static_cast<size_t>(ost->source_index));
            // An encoder that already has a header keeps it.
            if (ist->dec->subtitle_header && ist->dec->subtitle_header_size > 0 && !ost->enc->subtitle_header) {
                const int size = ist->dec->subtitle_header_size;
                // One extra zeroed byte leaves the copied header null-terminated.
                ost->enc->subtitle_header = static_cast<uint8_t*>(ff::av_mallocz(size_t(size) + 1));
                if (!ost->enc->subtitle_header) throw FFmpegException("av_malloc failed");
                memcpy(ost->enc->subtitle_header, ist->dec->subtitle_header, size_t(size));
                ost->enc->subtitle_header_size = size;
            }
        }
        // The generic options reached the encoder when its stream was made. With cores
        // to lend, the settings are kept for the encoders of the audio's chunks.
        TJointRules rules;
        // The settings are copied before avcodec_open2. This happens only when more than one core
        // is available, the stream is audio, and joint rules exist for the encoder.
        if (CoreBudget && CoreBudget->Cores() > 1 && ost->enc->codec_type == AVMEDIA_TYPE_AUDIO &&
            JointRulesFor(ost->enc.get(), rules))
            ost->chunk_template = CopyEncoderSettings(ost->enc.get(), codec);
        if (ff::avcodec_open2(ost->enc.get(), codec, nullptr) < 0)
            SetupFailure(StrFormat("Error while opening encoder for %s - maybe incorrect parameters such as "
                                   "bit_rate, rate, width or height. Please check error log message to find "
                                   "out more detail information.",
                                   where.c_str()));
        ost->codec_id = codec->id;
        // The stream names its encoder, as the libraries' own tools do. A tag copied from
        // the source would name another program: the MP3 muxer writes it into the header
        // where readers look for "Lavc" or "LAME" before they trust the delay stated there.
        if (!(ost->enc->flags & AV_CODEC_FLAG_BITEXACT)) {
            // The version packs major, minor and micro into bytes 2, 1 and 0. For example,
            // 0x3D0364 gives "Lavc61.3.100" followed by the codec name.
            const unsigned v = ff::avcodec_version();
            SetTag(&ost->st->metadata, "encoder",
                   StrFormat("Lavc%u.%u.%u %s", v >> 16, (v >> 8) & 0xff, v & 0xff, codec->name).c_str());
        } else {
            // With bit-exact output the encoder tag is removed, so no version string differs
            // between builds.
            SetTag(&ost->st->metadata, "encoder", nullptr);
        }
        // Filled from the context after opening, so the stream gets the extradata and the settings
        // the encoder decided.
        if (ff::avcodec_parameters_from_context(ost->st->codecpar, ost->enc.get()) < 0)
            throw FFmpegException("Out of memory while opening the encoder");
        // Encoded streams start with the encoder's time base, which is why copytb has no effect on
        // them.
        ost->st->time_base = ost->enc->time_base;
        {
            // The list is changed under the lock that guards codec lookups from other threads.
            std::lock_guard<std::mutex> g(CodecListLock());
            FEncode.encoders.push_back(ost);
        }
        // Adds the encoder's extradata size to the run's running total. WriteCovers adds the cover
        // packets to the same total.
        FMux.extra_size += ost->enc->extradata_size;
    }
}

void TCustomFFmpeg::OpenDecoders() {
    // Opens only the decoders the prepared streams asked for, and only once each.
    for (size_t i = 0; i < FDemux.streams.size(); ++i)
        if (FDemux.streams[i]->decoding_needed && !FDemux.streams[i]->dec) OpenDecoder(i);
}

void TCustomFFmpeg::OpenDecoder(size_t i) {
    TAVInputStream* ist = FDemux.streams[i].get();
    // A decoder chosen for the input is looked up by the global stream index. Otherwise it is
    // found by codec id.
    const AVCodec* codec = i < FOpt.Maps.input_codecs.size() && FOpt.Maps.input_codecs[i]
                               ? FOpt.Maps.input_codecs[i]
                               : ff::avcodec_find_decoder(ist->st->codecpar->codec_id);
    const std::string where = StrFormat("input stream #%d.%d (%s)", ist->file_index, ist->index,
                                        TypeName(ist->st->codecpar->codec_type).c_str());
    if (!codec)
        SetupFailure(StrFormat("Decoder (codec id %d) not found for %s", ist->st->codecpar->codec_id, where.c_str()));
    // The owning pointer frees the context on every failure path, including the exception that
    // SetupFailure raises.
    TCodecContextPtr dec(ff::avcodec_alloc_context3(codec));
    // A failed allocation is reported through the same path as a failed open.
    int r = dec ? ff::avcodec_parameters_to_context(dec.get(), ist->st->codecpar) : AVERROR(ENOMEM);
    if (r >= 0) {
        dec->pkt_timebase = ist->st->time_base;
        dec->thread_count = FOpt.Diag.thread_count;
        // Generic options are applied with the flag for the media type and the decoding flag,
        // before the decoder is opened.
        FOpt.generic.ApplyToCodec(dec.get(), MediaTypeOptionFlag(dec->codec_type) | optDecoding);
        r = ff::avcodec_open2(dec.get(), codec, nullptr);
    }
    if (r < 0) SetupFailure(StrFormat("Error while opening decoder for %s", where.c_str()));
    // The decoder becomes visible on the stream and in the list only after it has opened, under
    // the codec-list lock.
    std::lock_guard<std::mutex> g(CodecListLock());
    ist->dec = std::move(dec);
    FDecode.decoders.push_back(ist);
}

// The metadata maps, then the first input's tags for every output.
void TCustomFFmpeg::CopyMetadataMaps() {
    // Turns one side of a metadata map into the dictionary it names. It checks the file index and
    // then the element index.
    auto metaOf = [this](const TAVMetaDataMap& m, bool output) -> AVDictionary** {
        AVFormatContext* ctx;
        if (output) {
            if (m.file_idx >= FMux.nb_files)
                throw FFmpegException(
                    StrFormat("Invalid %s index %d while processing metadata maps", "output file", m.file_idx));
            ctx = FMux.files[m.file_idx].ctx;
        } else {
            if (m.file_idx >= FDemux.nb_files)
                throw FFmpegException(
                    StrFormat("Invalid %s index %d while processing metadata maps", "input file", m.file_idx));
            ctx = FDemux.files[m.file_idx].ctx;
        }
        auto check = [&](const char* what, int count) {
            if (m.index < 0 || m.index >= count)
                throw FFmpegException(StrFormat("Invalid %s index %d while processing metadata maps", what, m.index));
        };
        // The types 's', 'c' and 'p' select a stream, a chapter or a program. Any other letter
        // selects the file's global tags.
        switch (m.type_) {
            case 's': check("stream", static_cast<int>(ctx->nb_streams)); return &ctx->streams[m.index]->metadata;
            case 'c': check("chapter", static_cast<int>(ctx->nb_chapters)); return &ctx->chapters[m.index]->metadata;
            case 'p': check("program", static_cast<int>(ctx->nb_programs)); return &ctx->programs[m.index]->metadata;
            default: return &ctx->metadata;
        }
    };
    for (const auto& [out, in] : FOpt.Maps.meta_data_maps) {
        // A negative file index on either side disables the map.
        if (out.file_idx < 0 || in.file_idx < 0) continue;
        try {
            AVDictionary** dst = metaOf(out, true);
            AVDictionary** src = metaOf(in, false);
            CopyMetadata(dst, *src);
        } catch (const FFmpegException& e) {
            SetupFailure(e.what());
        }
    }
    const int outputs = FMux.join ? std::min(FMux.nb_files, 1) : FMux.nb_files;
    // The explicit maps above apply even when automatic global copying is off.
    if (!FOpt.Maps.metadata_global_autocopy || FDemux.nb_files == 0) return;
    for (int j = 0; j < outputs; ++j) {
        AVFormatContext* oc = FMux.files[j].ctx;
        // Every output takes the global tags of the first input file only.
        CopyMetadata(&oc->metadata, FDemux.files[0].ctx->metadata);
        // Ogg, Opus and Matroska keep a song's tags on its audio stream, where MP3, MP4
        // and FLAC writers never look: the tags of the audio that feeds the output count
        // as the file's too. The source's encoder is no tag of the song.
        for (const auto& ost : FMux.files[j].streams) {
            if (ost->source_index < 0 || ost->enc->codec_type != AVMEDIA_TYPE_AUDIO) continue;
            CopyTags(&oc->metadata, FDemux.streams[ost->source_index]->st->metadata, "encoder");
        }
    }
}

// The input's chapters that fall in the recorded span, moved to the output's time.
void TCustomFFmpeg::CopyChapters(int AInputFile, int AOutputFile) {
    AVFormatContext* ic = FDemux.files[AInputFile].ctx;
    AVFormatContext* oc = FMux.files[AOutputFile].ctx;
    for (unsigned c = 0; c < ic->nb_chapters; ++c) {
        const AVChapter* ch = ic->chapters[c];
        // The cut's start in the chapter's time base. For example, a start time of 10 s with a
        // zero offset and a chapter time base of 1/1000 gives 10000.
        const int64_t ts_off = ff::av_rescale_q(FOpt.Timing.start_time - FDemux.files[AInputFile].ts_offset,
                                                AV_TIME_BASE_Q, ch->time_base);
        // INT64_MAX stands for an unlimited recording time and is passed through without
        // rescaling.
        const int64_t rt = FOpt.Timing.recording_time == INT64_MAX
                               ? INT64_MAX
                               : ff::av_rescale_q(FOpt.Timing.recording_time, AV_TIME_BASE_Q, ch->time_base);
        // Chapters that end before the cut begins are skipped.
        if (ch->end < ts_off) continue;
        // The first chapter that starts after the cut's end stops the loop.
        if (rt != INT64_MAX && ch->start > rt + ts_off) break;
        // The output context frees its chapters; until it holds this one, the guard does.
        struct TChapterFree {
            void operator()(AVChapter* p) const {
                ff::av_dict_free(&p->metadata);
                ff::av_free(p);
            }
        };
        std::unique_ptr<AVChapter, TChapterFree> out_ch(static_cast<AVChapter*>(ff::av_mallocz(sizeof(AVChapter))));
        if (!out_ch) throw FFmpegException("av_mallocz fail");
        out_ch->id = ch->id;
        out_ch->time_base = ch->time_base;
        // Shifts the chapter to output time, clamping its start at zero and its end at the
        // recording time. For example, a chapter at 5000–20000 with ts_off 10000 and rt 6000
        // becomes 0–6000.
        out_ch->start = std::max<int64_t>(0, ch->start - ts_off);
        out_ch->end = std::min(rt, ch->end - ts_off);
        if (FOpt.Maps.metadata_chapters_autocopy) ff::av_dict_copy(&out_ch->metadata, ch->metadata, 0);
        auto* grown =
            static_cast<AVChapter**>(ff::av_realloc(oc->chapters, sizeof(AVChapter*) * (oc->nb_chapters + 1)));
        // If the array cannot grow, it stays as it was and the guard frees the new chapter.
        if (!grown) throw FFmpegException("av_realloc fail");
        oc->chapters = grown;
        // Ownership passes to the output context only once the chapter is stored.
        oc->chapters[oc->nb_chapters++] = out_ch.release();
    }
}

// The chapter maps, or else the chapters of the first input that has any.
void TCustomFFmpeg::CopyAllChapters() {
    // Chapter maps replace the automatic copy completely.
    if (!FOpt.Maps.chapter_maps.empty()) {
        for (const TAVChapterMap& m : FOpt.Maps.chapter_maps) {
            if (m.in_file < 0 || m.out_file < 0) continue;
            if (m.in_file >= FDemux.nb_files)
                SetupFailure(StrFormat("Invalid input file index %d in chapter mapping.", m.in_file));
            if (m.out_file >= FMux.nb_files)
                SetupFailure(StrFormat("Invalid output file index %d in chapter mapping.", m.out_file));
            CopyChapters(m.in_file, m.out_file);
        }
        return;
    }
    const int outputs = FMux.join ? std::min(FMux.nb_files, 1) : FMux.nb_files;
    // Only the first input that has chapters contributes, and it gives its chapters to every
    // output.
    for (int i = 0; i < FDemux.nb_files; ++i) {
        if (!FDemux.files[i].ctx->nb_chapters) continue;
        for (int j = 0; j < outputs; ++j) CopyChapters(i, j);
        break;
    }
}

void TCustomFFmpeg::WriteHeaders() {
    // In join mode only the first output file gets a header.
    const int outputs = FMux.join ? std::min(FMux.nb_files, 1) : FMux.nb_files;
    for (int j = 0; j < outputs; ++j)
        if (ff::avformat_write_header(FMux.files[j].ctx, nullptr) < 0)
            SetupFailure(StrFormat("Could not write header for output file #%d (incorrect codec parameters ?)", j));
}

// The bitstream filter chains, now that the streams' parameters are final.
void TCustomFFmpeg::OpenBitstreamFilters() {
    for (TAVOutputStream* ost : FMux.streams) {
        const std::string& names = ost->bitstream_filter_names;
        size_t start = 0;
        // Splits the comma-separated list. Empty names are skipped, so "a,,b" builds the filters a
        // and b.
        while (start < names.size()) {
            size_t comma = names.find(',', start);
            if (comma == std::string::npos) comma = names.size();
            const std::string name = names.substr(start, comma - start);
            start = comma + 1;
            if (name.empty()) continue;
            const AVBitStreamFilter* f = ff::av_bsf_get_by_name(name.c_str());
            if (!f) throw FFmpegException(ErrorText(name, AVERROR_BSF_NOT_FOUND));
            TBsfStage stage{nullptr, NewPacket()};
            AVBSFContext* bsf = nullptr;
            int r = ff::av_bsf_alloc(f, &bsf);
            // The stage takes ownership of the context straight away, so a later throw still frees
            // it.
            stage.ctx.reset(bsf);
            if (r >= 0 && !stage.out) r = AVERROR(ENOMEM);
            if (r >= 0)
                r = ff::avcodec_parameters_copy(bsf->par_in, ost->bitstream_filters.empty()
                                                                 ? ost->st->codecpar
                                                                 : ost->bitstream_filters.back().ctx->par_out);
            if (r >= 0) {
                // Every stage is given the stream's time base as its input time base.
                bsf->time_base_in = ost->st->time_base;
                r = ff::av_bsf_init(bsf);
            }
            if (r < 0) throw FFmpegException(ErrorText(name, r));
            ost->bitstream_filters.push_back(std::move(stage));
        }
    }
}

void TCustomFFmpeg::CleanupRun() {
    {
        // The lists go first: others look codecs up through them.
        std::lock_guard<std::mutex> g(CodecListLock());
        // Clearing the lists first keeps other threads from finding a codec while it is being
        // freed.
        FDecode.decoders.clear();
        FEncode.encoders.clear();
    }
    ReleaseVideoOutputs();
    // Frees each output stream's resampler, FIFO and frame.
    for (TAVOutputStream* ost : FMux.streams) {
        ost->swr.reset();
        ost->fifo.reset();
        ost->frame.reset();
    }
    // Destroying the input records also closes their decoders.
    FDemux.streams.clear();  // with their decoders
    FDemux.no_packet.clear();
    FDemux.packet.reset();
    FEncode.packet.reset();
    FDecode.frame.reset();
    FResample.silence.reset();
    FResample.buffer.reset();
    FResample.planes.clear();
    // The resample buffer's sample count is reset to match the freed buffer.
    FResample.buffer_samples = 0;
}

}  // namespace vt
