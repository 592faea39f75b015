// The main window's figures, run by hand under the offscreen platform:
//   bench_main_window nosync DOC [RESULT] "No sync" over the whole document at full size: FPS
//                                        (and the result list saved to RESULT)
//   bench_main_window sync DOC [SECONDS] "Sync" at step 40 for SECONDS (60): steps skipped
//   bench_main_window cycles DOC [N]     N (10) cycles of open, OK, Start ("No sync"), Stop
//                                        after 3 s: resident memory after each cycle
// The rules are the built-in rule base with the default configuration.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "app/unitmaindemo.h"
#include "editor/resultlist.h"
#include "imaging/windowsmm.h"

namespace {

long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s nosync|sync|cycles DOC [SECONDS|N]\n", argv[0]);
        return 2;
    }
    const std::string what = argv[1], document = argv[2];
    const std::string folder = "/tmp/montavo-bench-main-window";
    std::system(("mkdir -p " + folder).c_str());
    std::ofstream(folder + "/montavo.ini")
        << "[Sources]\n0=Built in 0\n1=" MONTAVO_BINARY_DIR "/bin/rules/default-config.pl\n";
    TFormMainDemo window({{}, folder + "/montavo"});
    window.show();

    if (what == "nosync") {
        window.OpenDocument(document);
        const auto start = std::chrono::steady_clock::now();
        window.ButtonStartClick();
        const double seconds = Seconds(start);
        std::printf("nosync: %lld frames in %.2f s = %.1f frames/s overall; last FPS: %s\n",
                    static_cast<long long>(window.Frames()), seconds, window.Frames() / seconds,
                    window.LabelFPS->text().toUtf8().constData());
        if (argc > 3 && !TResultList::Save(argv[3], window.ResultList())) {
            std::fprintf(stderr, "%s: could not write the result list\n", argv[3]);
            return 1;
        }
    } else if (what == "sync") {
        const int seconds = argc > 3 ? std::atoi(argv[3]) : 60;
        window.OpenDocument(document);
        window.CheckBoxSync->setChecked(true);
        window.ButtonStartClick();
        QTimer::singleShot(seconds * 1000, &window, [&] { window.ButtonStopClick(); });
        while (window.IsRunning())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        std::printf("sync: %d s at step 40: %lld steps, %lld skipped, editor time %d ms\n", seconds,
                    static_cast<long long>(window.Frames()), static_cast<long long>(window.Skipped()),
                    window.Editor()->GetTime());
    } else if (what == "cycles") {
        const int cycles = argc > 3 ? std::atoi(argv[3]) : 10;
        for (int n = 1; n <= cycles; ++n) {
            window.OpenDocument(document);
            window.ButtonInitClick();
            QTimer::singleShot(3000, &window, [&] { window.ButtonStopClick(); });
            window.ButtonStartClick();
            const auto* pool = dynamic_cast<const TWindowsMM*>(GlobalMM);
            std::printf("cycle %d: %lld frames, resident %ld KiB, idle frame blocks %zu KiB\n", n,
                        static_cast<long long>(window.Frames()), ResidentKiB(),
                        pool ? pool->IdleBytes() / 1024 : 0);
            std::fflush(stdout);
        }
    }
    return 0;
}
