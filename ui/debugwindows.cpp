/*
 * Mirrors the registry's debug pictures in top-level labels by polling. The timer calls Refresh(),
 * which first drops windows whose names are gone, then compares each picture's serial number with
 * the one last shown, so an unchanged picture is not drawn again. The map owns the labels: erasing
 * an entry destroys its window, and a pointer from Window() is good only until then.
 */
#include "ui/debugwindows.h"

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QTimer>

#include <set>
#include <vector>

#include "platform/debugpictures.h"

TDebugWindows::TDebugWindows(QObject* owner, int interval_ms) : QObject(owner)
{
    platform::SetDebugWindowsWatched(true);
    Timer = new QTimer(this);
    connect(Timer, &QTimer::timeout, this, &TDebugWindows::Refresh);
    Timer->start(interval_ms);
}

TDebugWindows::~TDebugWindows()
{
    platform::SetDebugWindowsWatched(false);
}

void TDebugWindows::Refresh()
{
    const std::vector<std::string> names = platform::DebugWindowNames();
    const std::set<std::string> open(names.begin(), names.end());
    // erase() returns the entry after the removed one, which keeps the loop's iterator valid.
    for (auto it = Windows.begin(); it != Windows.end();)
        it = open.count(it->first) ? std::next(it) : Windows.erase(it);

    platform::TDebugPicture picture;
    for (const std::string& name : names) {
        if (!platform::ReadDebugPicture(name, picture) || picture.Serial == 0)
            continue;  // a window appears with its first picture
        // A new name gets an empty entry here; its null Window tells it from one already on
        // screen.
        TShown& shown = Windows[name];
        if (shown.Window && shown.Serial == picture.Serial)
            continue;
        if (!shown.Window) {
            shown.Window = std::make_unique<QLabel>();
            shown.Window->setWindowTitle(QString::fromStdString(name));
        }
        shown.Serial = picture.Serial;
        // The pixels are blue, green, red, fourth byte: Format_RGB32's order on this machine.
        // The pixmap may share the image's pixels, so the image must own them.
        const QImage image = QImage(picture.Pixels.data(), picture.Width, picture.Height,
                                    picture.Width * 4, QImage::Format_RGB32).copy();
        shown.Window->setPixmap(QPixmap::fromImage(image));
        shown.Window->setFixedSize(picture.Width, picture.Height);
        if (!shown.Window->isVisible())
            shown.Window->show();
    }
}

QLabel* TDebugWindows::Window(const std::string& name) const
{
    // find() and not [], which would add an empty entry for an unknown name.
    const auto it = Windows.find(name);
    return it == Windows.end() ? nullptr : it->second.Window.get();
}
