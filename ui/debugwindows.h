#pragma once
// The detectors' debug windows on screen: one top-level window per picture name that the
// detectors registered (platform/debugpictures.h), titled with the name and sized to its
// picture, redrawn when a new picture arrives and closed when the name is forgotten. While an
// instance lives the registry copies pictures in; without one (headless) it copies nothing.
//
// Runs on the user-interface thread: it looks at the registry on a timer of its own.

#include <QObject>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class QLabel;
class QTimer;

class TDebugWindows : public QObject {
    Q_OBJECT
public:
    explicit TDebugWindows(QObject* owner = nullptr, int interval_ms = 50);
    ~TDebugWindows() override;

    // Brings the windows up to date with the registry at once (the timer calls it).
    void Refresh();
    // The window of that name; null when there is none.
    QLabel* Window(const std::string& name) const;

private:
    struct TShown {
        std::unique_ptr<QLabel> Window;
        std::uint64_t Serial = 0;
    };
    std::map<std::string, TShown> Windows;
    QTimer* Timer = nullptr;
};
