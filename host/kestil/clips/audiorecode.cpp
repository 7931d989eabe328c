/*
 * Turns compressed audio packets into packets of another codec through a decoder, a resampler, a
 * sample queue and an encoder, all set up once by the constructor. Feed takes a packet as far as
 * the queue, Drain cuts the queue into chunks, and Encode sends each chunk on and hands the
 * resulting packets to the caller. The queue is there because decoded frames need not be as long
 * as the encoder's. Time lives in nextPts_, which starts from the first timestamp and then
 * advances by the samples sent. Finish must come last, since it flushes the codecs.
 */
#include "host/kestil/clips/audiorecode.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cstdlib>
#include <new>

#include "host/kestil/common/toolerror.h"

namespace {

std::string AvText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The rate the encoder takes nearest to `rate` (the rate itself where it takes any).
int RateFor(const AVCodec *encoder, int rate)
{
    if (!encoder->supported_samplerates)
        return rate;
    // Zero ends the encoder's list and here also means nothing chosen yet, so an empty list falls
    // back to `rate`. On a tie the earlier entry stays. For 44100 against 48000 and 24000 the
    // distances are 3900 and 20100, so 48000 is taken.
    int best = 0;
    for (const int *r = encoder->supported_samplerates; *r; ++r)
        if (!best || std::abs(*r - rate) < std::abs(best - rate))
            best = *r;
    return best ? best : rate;
}

}  // namespace

AudioRecoder::AudioRecoder(const std::string &clipName, const AVStream *stream, const AVCodec *encoder,
                           bool globalHeader)
    : clipName_(clipName), streamBase_(stream->time_base)
{
    const AVCodecParameters *par = stream->codecpar;
    const AVCodec *decoder = avcodec_find_decoder(par->codec_id);
    if (!decoder)
        throw ToolError(clipName + ": no decoder here for its " + avcodec_get_name(par->codec_id) + " audio");
    decoder_ = avcodec_alloc_context3(decoder);
    encoder_ = avcodec_alloc_context3(encoder);
    decoded_ = av_frame_alloc();
    chunk_ = av_frame_alloc();
    encoded_ = av_packet_alloc();
    if (!decoder_ || !encoder_ || !decoded_ || !chunk_ || !encoded_ ||
        avcodec_parameters_to_context(decoder_, par) < 0)
        throw std::bad_alloc();
    // The codec parameters do not carry the unit of the packets' timestamps, so the decoder is
    // told it here.
    decoder_->pkt_timebase = stream->time_base;
    if (const int r = avcodec_open2(decoder_, decoder, nullptr); r < 0)
        throw ToolError(clipName + ": cannot open its " + avcodec_get_name(par->codec_id) + " audio decoder (" +
                        AvText(r) + ")");

    // What the encoder takes: its first sample format, the rate nearest the clip's, the clip's
    // channels where it takes them (else its first layout).
    encoder_->sample_fmt = encoder->sample_fmts ? encoder->sample_fmts[0] : decoder_->sample_fmt;
    encoder_->sample_rate = RateFor(encoder, decoder_->sample_rate > 0 ? decoder_->sample_rate : 48000);
    AVChannelLayout layout{};
    if (av_channel_layout_copy(&layout, &decoder_->ch_layout) < 0)
        throw std::bad_alloc();
    // A stream may give a channel count without an order, or no count. The default layout for the
    // count stands in, or stereo without one, so that there is a real layout to compare with the
    // encoder's list.
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC || layout.nb_channels < 1) {
        av_channel_layout_uninit(&layout);
        av_channel_layout_default(&layout, decoder_->ch_layout.nb_channels > 0 ? decoder_->ch_layout.nb_channels : 2);
    }
    if (encoder->ch_layouts) {
        bool taken = false;
        for (const AVChannelLayout *l = encoder->ch_layouts; l->nb_channels; ++l)
            taken = taken || av_channel_layout_compare(l, &layout) == 0;
        if (!taken) {
            av_channel_layout_uninit(&layout);
            av_channel_layout_copy(&layout, &encoder->ch_layouts[0]);
        }
    }
    av_channel_layout_copy(&encoder_->ch_layout, &layout);
    av_channel_layout_uninit(&layout);
    // One tick is one sample, which lets Drain advance the clock by a plain sample count.
    encoder_->time_base = AVRational{1, encoder_->sample_rate};
    if (globalHeader)
        encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (const int r = avcodec_open2(encoder_, encoder, nullptr); r < 0)
        throw ToolError(clipName + ": the " + encoder->name + " encoder refused its audio (" + AvText(r) + ")");
    // The frame size is known only once the encoder is open. An encoder without a fixed one leaves
    // frameSize_ at 1024, which is then just the size of the chunks sent.
    if (encoder_->frame_size > 0 && !(encoder->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
        frameSize_ = encoder_->frame_size;

    if (swr_alloc_set_opts2(&resampler_, &encoder_->ch_layout, encoder_->sample_fmt, encoder_->sample_rate,
                            &decoder_->ch_layout, decoder_->sample_fmt, decoder_->sample_rate, 0, nullptr) < 0 ||
        swr_init(resampler_) < 0)
        throw ToolError(clipName + ": cannot convert its audio for the " + encoder->name + " encoder");
    fifo_ = av_audio_fifo_alloc(encoder_->sample_fmt, encoder_->ch_layout.nb_channels, frameSize_);
    if (!fifo_)
        throw std::bad_alloc();
}

AudioRecoder::~AudioRecoder()
{
    av_audio_fifo_free(fifo_);
    swr_free(&resampler_);
    av_packet_free(&encoded_);
    av_frame_free(&chunk_);
    av_frame_free(&decoded_);
    avcodec_free_context(&encoder_);
    avcodec_free_context(&decoder_);
}

void AudioRecoder::Describe(AVStream *out) const
{
    if (avcodec_parameters_from_context(out->codecpar, encoder_) < 0)
        throw std::bad_alloc();
    // This is the encoder's unit, while emitted packets are stamped in the input stream's, so the
    // caller has to rescale them before writing.
    out->time_base = encoder_->time_base;
}

void AudioRecoder::Feed(const AVPacket *packet, int64_t pts, const Emit &emit)
{
    // Only the first timestamp sets the clock. With a stream unit of 1/1000 and an encoder at
    // 48000, a pts of 500 becomes 24000.
    if (nextPts_ == AV_NOPTS_VALUE && pts != AV_NOPTS_VALUE)
        nextPts_ = av_rescale_q(pts, streamBase_, encoder_->time_base);
    // Starting at 0 also records that Feed has run, which Finish tests for.
    if (nextPts_ == AV_NOPTS_VALUE)
        nextPts_ = 0;
    // A null packet, from Finish, starts the decoder's flush. The loop below empties the decoder
    // on each call, so it has room for the next packet.
    if (const int r = avcodec_send_packet(decoder_, packet); r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_EOF)
        throw ToolError(clipName_ + ": its audio cannot be decoded (" + AvText(r) + "); the file is damaged");
    while (true) {
        const int r = avcodec_receive_frame(decoder_, decoded_);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            break;
        if (r < 0)
            throw ToolError(clipName_ + ": its audio cannot be decoded (" + AvText(r) + "); the file is damaged");
        // Converted into the queue, as many samples as come out.
        const int room = swr_get_out_samples(resampler_, decoded_->nb_samples);
        // `room` is an upper bound that includes samples the converter held back earlier. With 300
        // queued and a bound of 1200, the queue is given space for 1500 before the write.
        if (room < 0 || av_audio_fifo_realloc(fifo_, av_audio_fifo_size(fifo_) + room) < 0)
            throw std::bad_alloc();
        uint8_t **planes = nullptr;
        if (av_samples_alloc_array_and_samples(&planes, nullptr, encoder_->ch_layout.nb_channels, room,
                                               encoder_->sample_fmt, 0) < 0)
            throw std::bad_alloc();
        const int got = swr_convert(resampler_, planes, room, const_cast<const uint8_t **>(decoded_->extended_data),
                                    decoded_->nb_samples);
        if (got > 0)
            av_audio_fifo_write(fifo_, reinterpret_cast<void **>(planes), got);
        // The samples are one block that planes[0] points to, and the pointer array is a second
        // allocation, so the block goes first. Both are freed before `got` is tested, so the throw
        // leaves neither behind.
        av_freep(&planes[0]);
        av_freep(&planes);
        av_frame_unref(decoded_);
        if (got < 0)
            throw ToolError(clipName_ + ": cannot convert its audio (" + AvText(got) + ")");
    }
    Drain(emit, false);
}

void AudioRecoder::Finish(const Emit &emit)
{
    if (nextPts_ == AV_NOPTS_VALUE)
        return;  // no audio in the part asked for
    // The stages are emptied in the order the audio passes them: decoder, converter, queue,
    // encoder. Flushing one earlier would cut off what the stage before it still holds.
    Feed(nullptr, AV_NOPTS_VALUE, emit);
    // What the converter still holds.
    const int rest = swr_get_out_samples(resampler_, 0);
    if (rest > 0) {
        uint8_t **planes = nullptr;
        if (av_samples_alloc_array_and_samples(&planes, nullptr, encoder_->ch_layout.nb_channels, rest,
                                               encoder_->sample_fmt, 0) < 0)
            throw std::bad_alloc();
        // A null input asks the converter for its delayed samples.
        const int got = swr_convert(resampler_, planes, rest, nullptr, 0);
        if (got > 0 && av_audio_fifo_write(fifo_, reinterpret_cast<void **>(planes), got) < got) {
            av_freep(&planes[0]);
            av_freep(&planes);
            throw std::bad_alloc();
        }
        av_freep(&planes[0]);
        av_freep(&planes);
    }
    Drain(emit, true);
    Encode(nullptr, emit);
}

void AudioRecoder::Drain(const Emit &emit, bool last)
{
    const bool smallLast = encoder_->codec->capabilities &
                           (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
    // With a frame size of 1024 and 2500 samples queued, two chunks go out and 452 samples wait
    // for the next Feed. On the last call those 452 go out too, alone or followed by 572 of
    // silence.
    while (av_audio_fifo_size(fifo_) >= frameSize_ || (last && av_audio_fifo_size(fifo_) > 0)) {
        const int have = std::min(av_audio_fifo_size(fifo_), frameSize_);
        // A short last frame is padded with silence for an encoder that takes only whole ones.
        const int size = have < frameSize_ && !smallLast ? frameSize_ : have;
        // The encoder may still hold a reference to the previous chunk's buffer, so each chunk
        // gets a new one. Unreferencing also resets the frame's fields, which is why all are set
        // again.
        av_frame_unref(chunk_);
        chunk_->nb_samples = size;
        chunk_->format = encoder_->sample_fmt;
        chunk_->sample_rate = encoder_->sample_rate;
        if (av_channel_layout_copy(&chunk_->ch_layout, &encoder_->ch_layout) < 0 || av_frame_get_buffer(chunk_, 0) < 0)
            throw std::bad_alloc();
        if (size > have)
            av_samples_set_silence(chunk_->extended_data, have, size - have, encoder_->ch_layout.nb_channels,
                                   encoder_->sample_fmt);
        av_audio_fifo_read(fifo_, reinterpret_cast<void **>(chunk_->extended_data), have);
        chunk_->pts = nextPts_;
        // Padding counts as well, since the encoder receives `size` samples.
        nextPts_ += size;
        Encode(chunk_, emit);
    }
}

void AudioRecoder::Encode(AVFrame *frame, const Emit &emit)
{
    // A null frame starts the encoder's flush, after which it takes no more audio.
    if (const int r = avcodec_send_frame(encoder_, frame); r < 0 && r != AVERROR_EOF)
        throw ToolError(clipName_ + ": the " + encoder_->codec->name + " encoder failed (" + AvText(r) + ")");
    while (true) {
        const int r = avcodec_receive_packet(encoder_, encoded_);
        // EAGAIN means the encoder wants more input before its next packet, EOF that the flush is
        // complete.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return;
        if (r < 0)
            throw ToolError(clipName_ + ": the " + encoder_->codec->name + " encoder failed (" + AvText(r) + ")");
        // At 48000 samples a second, a pts of 1024 becomes 21 in a stream unit of 1/1000.
        av_packet_rescale_ts(encoded_, encoder_->time_base, streamBase_);
        emit(encoded_);
        // `emit` may have moved the contents out; the packet is then blank and this does nothing.
        av_packet_unref(encoded_);
    }
}
