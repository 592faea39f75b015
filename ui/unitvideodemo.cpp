#include "ui/unitvideodemo.h"

#include "editor/imgqueue.h"
#include "imaging/img.h"

// A placeholder so the main window can be built against the window's interface; the real
// window replaces it.
struct TFormVideoDemo::TState {
    QString title;
    bool full_screen = false;
    int width = 0;
    int height = 0;
};

TFormVideoDemo::TFormVideoDemo(QWidget* owner, const QString& caption)
    : QWidget(owner, Qt::Window), state_(new TState)
{
    state_->title = caption.isEmpty() ? QStringLiteral("Output") : caption;
    setWindowTitle(state_->title);
    resize(368, 315);
}

TFormVideoDemo::~TFormVideoDemo() { delete state_; }

void TFormVideoDemo::ShowFrame(const TImg& image)
{
    if (image.Width != state_->width || image.Height != state_->height) {
        state_->width = image.Width;
        state_->height = image.Height;
        setWindowTitle(QStringLiteral("%1 - %2x%3").arg(state_->title).arg(image.Width).arg(image.Height));
    }
}

void TFormVideoDemo::SetOutputAspectRatio(double) {}
void TFormVideoDemo::SetSlideCount(int) {}
void TFormVideoDemo::SetFullScreen(bool on) { state_->full_screen = on; }
bool TFormVideoDemo::FullScreen() const { return state_->full_screen; }
void TFormVideoDemo::SetSlideQueue(TImgQueue*) {}
void TFormVideoDemo::SetPicturePanelWidth(int) {}
void TFormVideoDemo::SetPictureInterval(int) {}
void TFormVideoDemo::SetPictureList(const QStringList&) {}
QString TFormVideoDemo::Title() const { return state_->title; }
