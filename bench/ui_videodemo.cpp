// The output window's cost per frame: ShowFrame (one row copy into the window's buffer and a
// paint) of a 720x576 picture, against a plain copy of the same frame in the same run. Also
// letterboxed and scaled into a 1280x720 box. Runs on the offscreen platform unless
// QT_QPA_PLATFORM says otherwise (under xvfb-run: QT_QPA_PLATFORM=xcb).
//
//   bench_ui_videodemo [iterations]

#include <QApplication>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/step_bench.h"
#include "imaging/img.h"
#include "ui/unitvideodemo.h"

namespace {

using Clock = std::chrono::steady_clock;

double MicrosecondsPer(int iterations, Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / iterations;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const int iterations = bench::Iterations(argc, argv);
    QApplication app(argc, argv);

    // Two frames that differ, so no run is a repeat of the last.
    TImg frames[2] = {TImg(bench::kW, bench::kH), TImg(bench::kW, bench::kH)};
    bench::FillPattern(frames[0].Data, frames[0].Stride, 1);
    bench::FillPattern(frames[1].Data, frames[1].Stride, 2);

    // The peer: the same bytes copied row by row into a buffer of the same size.
    std::vector<uint8_t> copy(static_cast<size_t>(bench::kW) * bench::kH * 4);
    auto start = Clock::now();
    for (int i = 0; i < iterations; i++) {
        const TImg& frame = frames[i & 1];
        for (int y = 0; y < bench::kH; y++)
            std::memcpy(copy.data() + static_cast<size_t>(y) * bench::kW * 4, frame.Data + y * frame.Stride,
                        static_cast<size_t>(bench::kW) * 4);
    }
    const double copy_us = MicrosecondsPer(iterations, start);
    volatile uint8_t keep = copy[12345];
    (void)keep;

    std::printf("platform %s, %d frames of %dx%d\n", qPrintable(QApplication::platformName()), iterations, bench::kW,
                bench::kH);
    std::printf("%-34s %9.1f us/frame\n", "plain frame copy", copy_us);
    struct Box {
        const char* name;
        int width, height;
    };
    for (const Box& box : {Box{"ShowFrame + paint, 720x576 box", 720, 576}, Box{"ShowFrame + paint, 1280x720 box", 1280, 720}}) {
        TFormVideoDemo window;
        window.resize(box.width, box.height);
        window.show();
        app.processEvents();
        window.ShowFrame(frames[0]);  // the window's buffer is made once, outside the timing
        app.processEvents();
        start = Clock::now();
        for (int i = 0; i < iterations; i++)
            window.ShowFrame(frames[i & 1]);
        const double show_us = MicrosecondsPer(iterations, start);
        std::printf("%-34s %9.1f us/frame  (%.1f x the copy; drawn %dx%d)\n", box.name, show_us, show_us / copy_us,
                    window.FrameRect().width(), window.FrameRect().height());
    }
    return 0;
}
