// The output window on the offscreen platform: caption, letterboxing, the slide strip, full
// screen and the picture panel.

#include "ui/unitvideodemo.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>

#include "editor/imgqueue.h"
#include "imaging/img.h"

namespace {

// A picture of one colour (0xRRGGBB).
std::unique_ptr<TImg> Plain(int width, int height, QRgb colour)
{
    auto picture = std::make_unique<TImg>(width, height);
    for (int y = 0; y < height; y++) {
        auto* row = reinterpret_cast<uint32_t*>(picture->Data + y * picture->Stride);
        std::fill(row, row + width, colour & 0xffffff);
    }
    return picture;
}

QRgb ColourAt(QWidget* widget, int x, int y) { return widget->grab().toImage().pixel(x, y) & 0xffffff; }

TEST(FormVideoDemo, CaptionFollowsTheFrameSize)
{
    TFormVideoDemo window;
    EXPECT_EQ(window.windowTitle(), "Output");
    window.ShowFrame(*Plain(640, 480, 0));
    EXPECT_EQ(window.windowTitle(), "Output - 640x480");
    // A frame of the same size leaves the caption alone, whatever it says.
    window.setWindowTitle("changed");
    window.ShowFrame(*Plain(640, 480, 0));
    EXPECT_EQ(window.windowTitle(), "changed");
    window.ShowFrame(*Plain(320, 200, 0));
    EXPECT_EQ(window.windowTitle(), "Output - 320x200");

    TFormVideoDemo input(nullptr, "Input 2");
    EXPECT_EQ(input.Title(), "Input 2");
    input.ShowFrame(*Plain(64, 48, 0));
    EXPECT_EQ(input.windowTitle(), "Input 2 - 64x48");
}

TEST(FormVideoDemo, LetterboxesByTheFrameAndTheAspectSetting)
{
    struct Case {
        int width, height;
        double aspect;
        int box_width, box_height;
        QRect expected;
    };
    const Case cases[] = {
        // 4:3 in 16:9, no setting: equal margins left and right.
        {640, 480, 0, 1600, 900, QRect(200, 0, 1200, 900)},
        // The setting 16:9 makes the drawn aspect (4/3)^2 / (16/9) = 1.
        {640, 480, 16.0 / 9, 1600, 900, QRect(350, 0, 900, 900)},
        // The setting equal to the frame's own aspect changes nothing.
        {640, 480, 4.0 / 3, 1600, 900, QRect(200, 0, 1200, 900)},
        // 16:9 in 4:3: margins above and below.
        {1280, 720, 0, 800, 600, QRect(0, 75, 800, 450)},
        {800, 600, 0, 400, 300, QRect(0, 0, 400, 300)},
        {640, 480, 0, 0, 300, QRect()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TFormVideoDemo::LetterboxRect(c.width, c.height, c.aspect, c.box_width, c.box_height), c.expected)
            << c.width << "x" << c.height << " A=" << c.aspect << " in " << c.box_width << "x" << c.box_height;

    // On the window: a 4:3 frame in a box wider than 4:3 leaves black margins left and right.
    TFormVideoDemo window;
    window.resize(640, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.ShowFrame(*Plain(40, 30, 0xff0000));
    QWidget* box = window.findChild<QWidget*>("PaintBoxVideo");
    ASSERT_TRUE(box);
    const QRect drawn = window.FrameRect();
    EXPECT_EQ(drawn, TFormVideoDemo::LetterboxRect(40, 30, 0, box->width(), box->height()));
    EXPECT_GT(drawn.left(), 0);
    EXPECT_EQ(drawn.left(), box->width() - drawn.right() - 1);
    EXPECT_EQ(ColourAt(box, box->width() / 2, box->height() / 2), 0xff0000u);
    EXPECT_EQ(ColourAt(box, drawn.left() / 2, box->height() / 2), 0x000000u);
}

TEST(FormVideoDemo, StripShowsTheNewestSlidesOldestLeft)
{
    TImgQueue slides;
    TFormVideoDemo window;
    window.SetSlideQueue(&slides);
    window.resize(600, 400);
    window.SetSlideCount(3);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QWidget* strip = window.findChild<QWidget*>("PaintBoxSlides");
    ASSERT_TRUE(strip);
    // Before the first slide there is no strip: the frame has the whole window.
    EXPECT_EQ(strip->height(), 0);
    EXPECT_EQ(window.findChild<QWidget*>("PaintBoxVideo")->height(), window.height());

    const QRgb colours[] = {0x100000, 0x200000, 0x00ff00, 0x0000ff, 0xffff00};
    for (QRgb colour : colours)
        slides.Push(Plain(8, 6, colour));
    window.Timer1Timer();
    EXPECT_TRUE(slides.IsEmpty());
    const int cell = strip->width() / 3;
    EXPECT_EQ(strip->height(), static_cast<int>(cell / (4.0 / 3.0)));
    const QImage shown = strip->grab().toImage();
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(shown.pixel(i * cell + cell / 2, strip->height() / 2) & 0xffffff, colours[i + 2]) << "cell " << i;

    // A window that is not painted keeps no more than it can show.
    window.hide();
    for (QRgb colour : colours)
        slides.Push(Plain(8, 6, colour));
    window.Timer1Timer();
    EXPECT_EQ(window.SlidesHeld(), 3);

    // The aspect setting shapes the strip: c x A / (4/3)^2.
    window.SetOutputAspectRatio(16.0 / 9);
    EXPECT_EQ(strip->height(), static_cast<int>(cell * (16.0 / 9) / (16.0 / 9)));
    window.SetSlideCount(0);
    EXPECT_EQ(strip->height(), 0);
    slides.Push(Plain(8, 6, 0));
    window.Timer1Timer();
    EXPECT_EQ(window.SlidesHeld(), 0);
}

TEST(FormVideoDemo, FullScreenByKeysAndDoubleClickRestoresThePlacement)
{
    TFormVideoDemo window;
    window.setGeometry(40, 50, 368, 315);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QRect placed = window.geometry();

    // Enter without Alt and Escape outside full screen change nothing.
    QTest::keyClick(&window, Qt::Key_Return);
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_FALSE(window.FullScreen());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.geometry(), placed);

    QTest::keyClick(&window, Qt::Key_Return, Qt::AltModifier);
    EXPECT_TRUE(window.FullScreen());
    EXPECT_TRUE(window.isFullScreen());
    EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
    window.SetFullScreen(true);  // already: nothing
    EXPECT_TRUE(window.isFullScreen());
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_FALSE(window.FullScreen());
    EXPECT_FALSE(window.isFullScreen());
    EXPECT_FALSE(window.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(window.geometry(), placed);

    // A double-click on the frame or on the strip toggles.
    window.SetSlideCount(3);
    for (const char* name : {"PaintBoxVideo", "PaintBoxSlides"}) {
        QWidget* box = window.findChild<QWidget*>(name);
        ASSERT_TRUE(box);
        QTest::mouseDClick(box, Qt::LeftButton, {}, QPoint(5, 5));
        EXPECT_TRUE(window.FullScreen()) << name;
        QTest::mouseDClick(box, Qt::LeftButton, {}, QPoint(5, 5));
        EXPECT_FALSE(window.FullScreen()) << name;
        EXPECT_EQ(window.geometry(), placed) << name;
    }
}

TEST(FormVideoDemo, FullScreenBeforeTheFirstShowComesBackToThePlacement)
{
    // The batch start: full screen is set before the window is shown.
    TFormVideoDemo window;
    window.setGeometry(30, 40, 300, 200);
    const QRect placed = window.geometry();
    window.SetFullScreen(true);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(window.isFullScreen());
    window.SetFullScreen(false);
    EXPECT_FALSE(window.isFullScreen());
    EXPECT_EQ(window.geometry(), placed);
}

TEST(FormVideoDemo, PictureListLoadsAOneEntryListOnce)
{
    QTemporaryDir folder;
    const QString red = folder.filePath("red.png"), blue = folder.filePath("blue.png");
    auto save = [](const QString& path, Qt::GlobalColor colour) {
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(colour);
        ASSERT_TRUE(image.save(path));
    };
    save(red, Qt::red);
    save(blue, Qt::blue);
    auto shown = [](TFormVideoDemo& window) -> QRgb {
        const QPixmap pixmap = window.findChild<QLabel*>("Image1")->pixmap();
        return pixmap.isNull() ? 0 : pixmap.toImage().pixel(0, 0) & 0xffffff;
    };

    TFormVideoDemo window;
    QWidget* panel = window.findChild<QWidget*>("PanelRight");
    window.SetPicturePanelWidth(100);
    window.SetPictureList({red});
    window.show();  // shows the first picture at once
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->width(), 100);
    EXPECT_EQ(shown(window), 0xff0000u);
    // The file changes, but a list of one is never loaded again.
    save(red, Qt::blue);
    for (int i = 0; i < 3; i++)
        window.TimerImagesTimer();
    EXPECT_EQ(shown(window), 0xff0000u);

    // Two pictures take turns; a missing file leaves the picture shown.
    save(red, Qt::red);
    window.SetPictureList({blue, folder.filePath("missing.png"), red});
    window.TimerImagesTimer();
    EXPECT_EQ(shown(window), 0x0000ffu);
    window.TimerImagesTimer();
    EXPECT_EQ(shown(window), 0x0000ffu);
    window.TimerImagesTimer();
    EXPECT_EQ(shown(window), 0xff0000u);

    // An input preview has no pictures: no panel.
    TFormVideoDemo input(nullptr, "Input 1");
    input.show();
    EXPECT_FALSE(input.findChild<QWidget*>("PanelRight")->isVisible());
}

}  // namespace
