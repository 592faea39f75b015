#include "detectors/speechmarks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/tx.h>
}

#include "platform/exception.h"

namespace {

constexpr int kMinLag = TSpeechMarks::kRate / 2700;  // periods searched: 2700 Hz ...
constexpr int kMaxLag = TSpeechMarks::kRate / 65;    // ... down to 65 Hz
// Zero-padded so that the autocorrelation does not wrap up to the longest period.
constexpr int kFft = 768;
static_assert(kFft >= TSpeechMarks::kWindow + kMaxLag + 2);
constexpr int kBins = kFft / 2 + 1;
constexpr int kLowBin = 100 * kFft / TSpeechMarks::kRate;
constexpr int kHighBin = 4000 * kFft / TSpeechMarks::kRate;

struct TxFree {
    void operator()(AVTXContext* context) const { av_tx_uninit(&context); }
};

}  // namespace

struct TSpeechMarks::TState {
    alignas(64) float samples[kWindow] = {};
    alignas(64) float in[kFft] = {};
    alignas(64) AVComplexFloat spectrum[kBins] = {};
    alignas(64) AVComplexFloat power[kBins] = {};  // in .re; the inverse transform uses it up
    alignas(64) float acf[kFft] = {};
    float window[kWindow] = {};
    float window_acf[kMaxLag + 2] = {};  // 1 over the window's own autocorrelation, 1 at lag 0
    static constexpr int kBands = 24, kHistory = 4;
    float bands[kHistory][kBands] = {};  // the band's spectrum of the last measurements, as amplitudes
    int measured = 0;
    std::unique_ptr<AVTXContext, TxFree> forward, inverse;
    av_tx_fn forward_fn = nullptr, inverse_fn = nullptr;

    TState()
    {
        AVTXContext* context = nullptr;
        float scale = 1.0f;
        if (av_tx_init(&context, &forward_fn, AV_TX_FLOAT_RDFT, 0, kFft, &scale, 0) < 0)
            throw TError("Could not start the voice detector!");
        forward.reset(context);
        context = nullptr;
        if (av_tx_init(&context, &inverse_fn, AV_TX_FLOAT_RDFT, 1, kFft, &scale, 0) < 0)
            throw TError("Could not start the voice detector!");
        inverse.reset(context);
        for (int k = 0; k < kWindow; k++)
            window[k] = float(0.5 - 0.5 * std::cos(2 * 3.14159265358979323846 * (k + 0.5) / kWindow));
        std::memcpy(in, window, sizeof window);
        Power();
        Autocorrelate();
        for (int lag = 0; lag <= kMaxLag + 1; lag++) window_acf[lag] = acf[0] / acf[lag];
    }

    // power from in (which the transform may change).
    void Power()
    {
        forward_fn(forward.get(), spectrum, in, sizeof(float));
        for (int k = 0; k < kBins; k++) power[k] = {spectrum[k].re * spectrum[k].re + spectrum[k].im * spectrum[k].im, 0};
    }

    // acf from power, which it uses up.
    void Autocorrelate() { inverse_fn(inverse.get(), acf, power, sizeof(AVComplexFloat)); }
};

TSpeechMarks::TSpeechMarks() : state_(std::make_unique<TState>()) {}

TSpeechMarks::~TSpeechMarks() = default;

void TSpeechMarks::Add(const float* samples, int count)
{
    float* window = state_->samples;
    if (count >= kWindow) {
        std::memcpy(window, samples + count - kWindow, sizeof(float) * kWindow);
        return;
    }
    if (count <= 0) return;
    std::memmove(window, window + count, sizeof(float) * size_t(kWindow - count));
    std::memcpy(window + kWindow - count, samples, sizeof(float) * size_t(count));
}

TFrameMarks TSpeechMarks::Measure()
{
    TState& s = *state_;
    for (int k = 0; k < kWindow; k++) s.in[k] = s.samples[k] * s.window[k];
    std::fill(s.in + kWindow, s.in + kFft, 0.0f);
    s.Power();
    TFrameMarks marks;

    // How far the band's spectrum moved: its band amplitudes against those measured four
    // times before (40 ms back while every frame is measured).
    float* now = s.bands[s.measured % TState::kHistory];
    const float* then = s.bands[(s.measured + 1) % TState::kHistory];
    s.measured++;
    constexpr int per = (kHighBin - kLowBin) / TState::kBands;
    double dot = 0, a = 0, b = 0;
    for (int n = 0; n < TState::kBands; n++) {
        double sum = 0;
        for (int k = kLowBin + n * per; k < kLowBin + (n + 1) * per; k++) sum += s.power[k].re;
        now[n] = float(std::sqrt(sum));
        dot += double(now[n]) * then[n];
        a += double(now[n]) * now[n];
        b += double(then[n]) * then[n];
    }
    marks.Change = a > 0 && b > 0 ? float(1 - dot / std::sqrt(a * b)) : 1.0f;
    s.Autocorrelate();

    // The period: the shortest lag whose peak is nearly as high as the highest, so that a
    // tone's multiples of its period are not taken for a low voice.
    if (s.acf[0] <= 0) return marks;
    float r[kMaxLag + 2];
    for (int lag = kMinLag - 1; lag <= kMaxLag + 1; lag++) r[lag] = s.acf[lag] * s.window_acf[lag] * (1 / s.acf[0]);
    float highest = 0;
    for (int lag = kMinLag; lag <= kMaxLag; lag++)
        if (r[lag] > r[lag - 1] && r[lag] >= r[lag + 1]) highest = std::max(highest, r[lag]);
    if (highest <= 0.2f) return marks;
    for (int lag = kMinLag; lag <= kMaxLag; lag++) {
        if (!(r[lag] > r[lag - 1] && r[lag] >= r[lag + 1]) || r[lag] < 0.9f * highest) continue;
        const float curve = r[lag - 1] - 2 * r[lag] + r[lag + 1];
        const float shift = curve < 0 ? std::clamp(0.5f * (r[lag - 1] - r[lag + 1]) / curve, -0.5f, 0.5f) : 0.0f;
        marks.Pitch_hz = float(kRate) / (float(lag) + shift);
        marks.Periodicity = std::min(1.0f, r[lag] - 0.25f * (r[lag - 1] - r[lag + 1]) * shift);
        break;
    }
    return marks;
}
