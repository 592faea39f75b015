#include "detectors/speechmarks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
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

bool IsPeak(const float* r, int lag) { return r[lag] > r[lag - 1] && r[lag] >= r[lag + 1]; }

using TFloats = float __attribute__((vector_size(16)));
using TMask = int32_t __attribute__((vector_size(16)));

TFloats Load(const float* at)
{
    TFloats v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

// The highest of the peaks of r between the shortest and the longest period, 0 for none;
// four lags at a time, as it is most of a measurement's own work.
float HighestPeak(const float* r)
{
    TFloats top = {0, 0, 0, 0};
    int lag = kMinLag;
    for (; lag + 4 <= kMaxLag + 1; lag += 4) {
        const TFloats now = Load(r + lag);
        const TMask peak = (now > Load(r + lag - 1)) & (now >= Load(r + lag + 1));
        const TFloats value = TFloats(TMask(now) & peak);  // 0 where no peak
        top = top > value ? top : value;
    }
    float highest = std::max(std::max(top[0], top[1]), std::max(top[2], top[3]));
    for (; lag <= kMaxLag; lag++)
        if (IsPeak(r, lag)) highest = std::max(highest, r[lag]);
    return highest;
}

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
        // Two bins at a time: re * re + im * im in the first lane of each, 0 in the other.
        static_assert(sizeof(AVComplexFloat) == 2 * sizeof(float));
        const float* from = &spectrum[0].re;
        float* to = &power[0].re;
        const TMask first = {-1, 0, -1, 0};
        int k = 0;
        for (; k + 2 <= kBins; k += 2) {
            const TFloats v = Load(from + 2 * k);
            const TFloats squares = v * v;
            const TFloats swapped = __builtin_shufflevector(squares, squares, 1, 0, 3, 2);
            const TFloats sums = TFloats(TMask(squares + swapped) & first);
            std::memcpy(to + 2 * k, &sums, sizeof sums);
        }
        for (; k < kBins; k++) power[k] = {spectrum[k].re * spectrum[k].re + spectrum[k].im * spectrum[k].im, 0};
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
    const float unit = 1 / s.acf[0];
    for (int lag = kMinLag - 1; lag <= kMaxLag + 1; lag++) r[lag] = s.acf[lag] * s.window_acf[lag] * unit;
    const float highest = HighestPeak(r);
    if (highest <= 0.2f) return marks;
    for (int lag = kMinLag; lag <= kMaxLag; lag++) {
        if (!IsPeak(r, lag) || r[lag] < 0.9f * highest) continue;
        const float curve = r[lag - 1] - 2 * r[lag] + r[lag + 1];
        const float shift = curve < 0 ? std::clamp(0.5f * (r[lag - 1] - r[lag + 1]) / curve, -0.5f, 0.5f) : 0.0f;
        marks.Pitch_hz = float(kRate) / (float(lag) + shift);
        marks.Periodicity = std::min(1.0f, r[lag] - 0.25f * (r[lag - 1] - r[lag + 1]) * shift);
        break;
    }
    return marks;
}
