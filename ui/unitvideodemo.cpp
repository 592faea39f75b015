/*
 * Shows a stream of frames scaled into a window, with a strip of slides below and a panel of
 * changing pictures at the side. ShowFrame copies the caller's pixels into the state and repaints
 * at once, so PaintBoxVideoPaint draws from the window's own copy. Slides are polled instead:
 * Timer1Timer moves them from the shared queue into own_slides, PanelLeftResize sizes the strip
 * and PaintBoxSlidesPaint draws it. A second timer steps through the picture files. The small
 * widget classes pass paint, double-click and resize events back to the window, which keeps its
 * data in TState.
 */
#include "ui/unitvideodemo.h"

#include <algorithm>
#include <cstring>

#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QVBoxLayout>

#include "editor/imgqueue.h"
#include "imaging/img.h"

namespace {

constexpr double kSlideAspect = 4.0 / 3.0;

// A picture of the engine's (blue, green, red, unused bytes; rows top first) as Qt sees the
// same bytes, without a copy.
QImage ImageOver(const TImg& picture)
{
    // The QImage does not own these bytes, so picture must outlive it. Passing the stride lets
    // rows with padding be read correctly.
    return QImage(picture.Data, picture.Width, picture.Height, picture.Stride, QImage::Format_RGB32);
}

}  // namespace

// The two paint boxes: they paint through the window and report double-clicks to it.
class TVideoDemoPaintBox : public QWidget {
public:
    using TPaint = void (TFormVideoDemo::*)(QWidget*);
    // The handler arrives as a member pointer, so one class serves both the video and the strip.
    // ToggleFullScreen is private and needs the friend declaration.
    TVideoDemoPaintBox(TFormVideoDemo* form, QWidget* parent, TPaint paint) : QWidget(parent), form_(form), paint_(paint) {}

protected:
    void paintEvent(QPaintEvent*) override { (form_->*paint_)(this); }
    void mouseDoubleClickEvent(QMouseEvent*) override { form_->ToggleFullScreen(); }

private:
    TFormVideoDemo* form_;
    TPaint paint_;
};

// The left panel, whose resize lays out the slide strip.
class TVideoDemoPanel : public QWidget {
public:
    TVideoDemoPanel(TFormVideoDemo* form, QWidget* parent) : QWidget(parent), form_(form) {}

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        form_->PanelLeftResize();
    }

private:
    TFormVideoDemo* form_;
};

// Freed by the window's destructor. The widgets and timers are children in Qt's parent tree, so Qt
// deletes them and the state merely points at them.
struct TFormVideoDemo::TState {
    QString title;
    // The frame bitmap: one image over a buffer of its own, kept while the frame size stays.
    QImage frame;
    double aspect = 0;
    bool full_screen = false;
    QRect restore;
    int slide_count = 0;
    TImgQueue* slide_queue = nullptr;
    TImgQueue own_slides;
    QStringList pictures;
    int next_picture = 0;
    // Compared with the next file name to avoid loading the same picture twice; the start value
    // has to differ from the first name.
    QString picture_shown = QStringLiteral("0");

    TVideoDemoPanel* PanelLeft = nullptr;
    QWidget* PanelRight = nullptr;
    QLabel* Image1 = nullptr;
    TVideoDemoPaintBox* PaintBoxVideo = nullptr;
    TVideoDemoPaintBox* PaintBoxSlides = nullptr;
    QTimer* Timer1 = nullptr;
    QTimer* TimerImages = nullptr;
};

TFormVideoDemo::TFormVideoDemo(QWidget* owner, const QString& caption)
    : QWidget(owner, Qt::Window), state_(new TState)
{
    TState& s = *state_;
    setObjectName(QStringLiteral("FormVideoDemo"));
    s.title = caption.isEmpty() ? QStringLiteral("Output") : caption;
    setWindowTitle(s.title);
    // The video box paints nothing outside the frame's rectangle, so this black shows through as
    // the letterbox bars.
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);
    resize(368, 315);

    s.PanelLeft = new TVideoDemoPanel(this, this);
    s.PanelLeft->setObjectName(QStringLiteral("PanelLeft"));
    s.PanelRight = new QWidget(this);
    s.PanelRight->setObjectName(QStringLiteral("PanelRight"));
    s.PanelRight->setFixedWidth(256);
    // Shown only while there are pictures to show; an input preview has none.
    s.PanelRight->hide();
    s.Image1 = new QLabel(s.PanelRight);
    s.Image1->setObjectName(QStringLiteral("Image1"));
    s.Image1->setScaledContents(true);
    auto* right = new QVBoxLayout(s.PanelRight);
    right->setContentsMargins(0, 0, 0, 0);
    right->addWidget(s.Image1);

    s.PaintBoxVideo = new TVideoDemoPaintBox(this, s.PanelLeft, &TFormVideoDemo::PaintBoxVideoPaint);
    s.PaintBoxVideo->setObjectName(QStringLiteral("PaintBoxVideo"));
    s.PaintBoxSlides = new TVideoDemoPaintBox(this, s.PanelLeft, &TFormVideoDemo::PaintBoxSlidesPaint);
    s.PaintBoxSlides->setObjectName(QStringLiteral("PaintBoxSlides"));
    s.PaintBoxSlides->setFixedHeight(0);
    auto* left = new QVBoxLayout(s.PanelLeft);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(0);
    left->addWidget(s.PaintBoxVideo, 1);
    left->addWidget(s.PaintBoxSlides);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(s.PanelLeft, 1);
    layout->addWidget(s.PanelRight);

    s.Timer1 = new QTimer(this);
    s.Timer1->setObjectName(QStringLiteral("Timer1"));
    s.Timer1->setInterval(50);
    connect(s.Timer1, &QTimer::timeout, this, &TFormVideoDemo::Timer1Timer);
    s.Timer1->start();
    s.TimerImages = new QTimer(this);
    s.TimerImages->setObjectName(QStringLiteral("TimerImages"));
    s.TimerImages->setInterval(1000);
    connect(s.TimerImages, &QTimer::timeout, this, &TFormVideoDemo::TimerImagesTimer);
    s.TimerImages->start();

    s.restore = geometry();
}

TFormVideoDemo::~TFormVideoDemo() { delete state_; }

QString TFormVideoDemo::Title() const { return state_->title; }

void TFormVideoDemo::ShowFrame(const TImg& image)
{
    TState& s = *state_;
    if (image.IsEmpty() || image.Width <= 0 || image.Height <= 0)
        return;
    if (s.frame.isNull() || s.frame.width() != image.Width || s.frame.height() != image.Height) {
        s.frame = QImage(image.Width, image.Height, QImage::Format_RGB32);
        setWindowTitle(QStringLiteral("%1 - %2x%3").arg(s.title).arg(image.Width).arg(image.Height));
    }
    // One row copy into the window's own buffer (bits() does not detach: the image is ours
    // alone), then the frame is drawn before returning.
    uchar* target = s.frame.bits();
    // Source and target line lengths may differ, so rows are copied one by one, without the
    // padding at their ends.
    const qsizetype line = s.frame.bytesPerLine();
    const std::size_t row_bytes = static_cast<std::size_t>(image.Width) * 4;
    for (int y = 0; y < image.Height; y++)
        std::memcpy(target + y * line, image.Data + static_cast<std::ptrdiff_t>(y) * image.Stride, row_bytes);
    // repaint() paints before it returns, while update() would queue the paint and could merge
    // several frames into one.
    s.PaintBoxVideo->repaint();
}

QRect TFormVideoDemo::LetterboxRect(int width, int height, double aspect, int box_width, int box_height)
{
    if (width <= 0 || height <= 0 || box_width <= 0 || box_height <= 0)
        return {};
    const double own = static_cast<double>(width) / height;
    // The width-to-height ratio to draw with. A setting of 0 keeps the frame's own ratio, as does
    // a setting equal to it, since own * own / own is own.
    const double a = aspect != 0 ? own * own / aspect : own;
    const double b = static_cast<double>(box_width) / box_height;
    // The box is wider in proportion, so the bars go left and right: a 400x200 frame (ratio 2) in
    // a 600x200 box (ratio 3) is 400 wide at x = 100.
    if (b > a) {
        const int w = static_cast<int>(a * box_height);
        return {(box_width - w) / 2, 0, w, box_height};
    }
    // The bars go above and below: the same frame in a 400x400 box is 200 high at y = 100.
    if (b < a) {
        const int h = static_cast<int>(box_width / a);
        return {0, (box_height - h) / 2, box_width, h};
    }
    return {0, 0, box_width, box_height};
}

QRect TFormVideoDemo::FrameRect() const
{
    const TState& s = *state_;
    if (s.frame.isNull())
        return {};
    return LetterboxRect(s.frame.width(), s.frame.height(), s.aspect, s.PaintBoxVideo->width(),
                         s.PaintBoxVideo->height());
}

// The returned QImage shares its pixels with the window. While a caller holds it, the next
// ShowFrame detaches before writing, so the held image keeps its old content.
QImage TFormVideoDemo::Frame() const { return state_->frame; }

void TFormVideoDemo::PaintBoxVideoPaint(QWidget* box)
{
    const TState& s = *state_;
    if (s.frame.isNull())
        return;
    const QRect target = FrameRect();
    QPainter painter(box);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, s.frame);
}

void TFormVideoDemo::SetOutputAspectRatio(double aspect)
{
    state_->aspect = aspect;
    PanelLeftResize();
}

void TFormVideoDemo::SetSlideCount(int count)
{
    state_->slide_count = count;
    PanelLeftResize();
}

void TFormVideoDemo::PanelLeftResize()
{
    TState& s = *state_;
    int height = 0;
    // No strip before the first slide: a document without slides gets the whole window.
    if (s.slide_count > 0 && s.own_slides.Count() > 0) {
        // The height follows LetterboxRect's rule with 4:3 as the slide's own ratio: cell width
        // divided by (4/3 * 4/3 / aspect). A panel 800 wide with 5 slides has cells of 160 and,
        // with aspect 0, a strip 120 high.
        const int cell = s.PanelLeft->width() / s.slide_count;
        height = s.aspect != 0 ? static_cast<int>(cell * s.aspect / (kSlideAspect * kSlideAspect))
                               : static_cast<int>(cell / kSlideAspect);
    }
    if (s.PaintBoxSlides->height() != height || s.PaintBoxSlides->minimumHeight() != height)
        s.PaintBoxSlides->setFixedHeight(height);
    // The height may come out unchanged, which causes no repaint by itself, though the cells may
    // have changed.
    s.PaintBoxSlides->update();
}

void TFormVideoDemo::PaintBoxSlidesPaint(QWidget* box)
{
    TState& s = *state_;
    QPainter painter(box);
    painter.fillRect(box->rect(), Qt::gray);
    if (s.slide_count <= 0)
        return;
    while (s.own_slides.Count() > static_cast<std::size_t>(s.slide_count))
        s.own_slides.Pop();
    // Integer division can leave a few gray pixels at the right: 803 pixels and 4 slides give
    // cells of 200 and 3 pixels over.
    const int cell = box->width() / s.slide_count;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (int i = 0; i < s.slide_count && static_cast<std::size_t>(i) < s.own_slides.Count(); i++) {
        const TImg* slide = s.own_slides.At(static_cast<std::size_t>(i));
        if (slide && !slide->IsEmpty())
            painter.drawImage(QRect(i * cell, 0, cell, box->height()), ImageOver(*slide));
    }
}

// Slides already taken stay in own_slides. The bare pointer is polled by Timer1Timer, so the queue
// must stay alive until it is replaced here or the window is gone.
void TFormVideoDemo::SetSlideQueue(TImgQueue* queue) { state_->slide_queue = queue; }

void TFormVideoDemo::Timer1Timer()
{
    TState& s = *state_;
    if (!s.slide_queue)
        return;
    bool moved = false;
    while (!s.slide_queue->IsEmpty()) {
        s.own_slides.Push(s.slide_queue->Pop());
        moved = true;
    }
    // Only the newest N are ever drawn; the painting drops the rest too, but a window that is
    // not painted (hidden, minimised, no strip) would otherwise keep every slide of the run.
    while (s.own_slides.Count() > static_cast<std::size_t>(std::max(0, s.slide_count)))
        s.own_slides.Pop();
    // A strip of height 0 must first be opened, as when the first slide arrives; an open one just
    // needs redrawing.
    if (moved && s.PaintBoxSlides->height() == 0)
        PanelLeftResize();
    else if (moved)
        s.PaintBoxSlides->update();
}

int TFormVideoDemo::SlidesHeld() const { return static_cast<int>(state_->own_slides.Count()); }

void TFormVideoDemo::SetPicturePanelWidth(int width) { state_->PanelRight->setFixedWidth(std::max(0, width)); }

void TFormVideoDemo::SetPictureInterval(int interval_ms) { state_->TimerImages->setInterval(std::max(1, interval_ms)); }

void TFormVideoDemo::SetPictureList(const QStringList& files)
{
    TState& s = *state_;
    s.pictures = files;
    // The old index could lie past the end of a shorter list.
    s.next_picture = 0;
    s.PanelRight->setVisible(!files.isEmpty());
}

void TFormVideoDemo::TimerImagesTimer()
{
    TState& s = *state_;
    if (s.pictures.isEmpty())
        return;
    const QString name = s.pictures.value(s.next_picture);
    if (name != s.picture_shown) {
        // Remembered before loading, so a file that fails is not tried again until another name
        // has come between.
        s.picture_shown = name;
        // A picture that does not load leaves the panel as it was.
        QPixmap picture;
        if (picture.load(name))
            s.Image1->setPixmap(picture);
    }
    s.next_picture = (s.next_picture + 1) % s.pictures.size();
}

void TFormVideoDemo::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Shows a picture without waiting for the first tick. Spontaneous events come from the window
    // system, such as restoring a minimised window, and do not step the list; SetFullScreen shows
    // the window anew, so it does.
    if (!event->spontaneous())
        TimerImagesTimer();
}

void TFormVideoDemo::SetFullScreen(bool on)
{
    TState& s = *state_;
    if (on == s.full_screen)
        return;
    if (on) {
        // Must be read before the window changes, or the full-screen placement would be
        // remembered.
        s.restore = geometry();
        setWindowFlag(Qt::FramelessWindowHint, true);
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
        // Changing window flags hides a visible window in Qt, so a show call has to follow them.
        showFullScreen();
    } else {
        setWindowFlag(Qt::FramelessWindowHint, false);
        setWindowFlag(Qt::WindowStaysOnTopHint, false);
        showNormal();
        resize(s.restore.size());
        move(s.restore.topLeft());
        // geometry() leaves out the window frame while move() counts it, so this last call puts
        // the inner area back in its remembered place.
        setGeometry(s.restore);
    }
    s.full_screen = on;
}

bool TFormVideoDemo::FullScreen() const { return state_->full_screen; }

void TFormVideoDemo::ToggleFullScreen() { SetFullScreen(!state_->full_screen); }

void TFormVideoDemo::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (key == Qt::Key_Escape) {
        SetFullScreen(false);
        return;
    }
    // Alt with either Enter key enters full screen but does not leave it; Escape or a double-click
    // does.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && (event->modifiers() & Qt::AltModifier)) {
        SetFullScreen(true);
        return;
    }
    QWidget::keyPressEvent(event);
}
