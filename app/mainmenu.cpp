/*
 * Builds the main window's menu bar and carries out its commands, largely by calling the same
 * methods of the window that its buttons and check boxes use. The constructor makes the fixed
 * actions through Add, which names them so that Action can find them again and wraps their
 * handlers so that a std::exception ends in a message box. Recent documents and check marks are
 * refreshed when their menu is about to open, not when the state changes. The object also filters
 * the application's events to accept documents dragged onto a window.
 */
#include "app/mainmenu.h"

#include <filesystem>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QSpinBox>
#include <QUrl>

#include "app/renderjob.h"
#include "app/unitmaindemo.h"
#include "platform/exception.h"
#include "ui/timelineview.h"
#include "ui/unitvideodemo.h"

namespace {

namespace fs = std::filesystem;

// The first local file of a drag that can be a document.
QString DroppedDocument(const QMimeData* data)
{
    if (!data || !data->hasUrls())
        return {};
    // Goes by the name's ending alone, in any letter case, so "Talk.XML" passes and no file is
    // opened while a drag is moving. Further documents in the same drag are ignored.
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && url.toLocalFile().endsWith(QStringLiteral(".xml"), Qt::CaseInsensitive))
            return url.toLocalFile();
    return {};
}

}  // namespace

TMainMenu::TMainMenu(TFormMainDemo& window) : QObject(&window), window_(window)
{
    bar_ = new QMenuBar(&window);
    bar_->setObjectName(QStringLiteral("MainMenu"));

    QMenu* file = bar_->addMenu(QStringLiteral("&File"));
    Add(file, "actionOpen", "&Open...", QKeySequence::Open, &TMainMenu::Open);
    Add(file, "actionOpenServer", "Open from &event server...", {}, &TMainMenu::OpenFromServer);
    recent_ = file->addMenu(QStringLiteral("&Recent documents"));
    recent_->setObjectName(QStringLiteral("menuRecent"));
    // Filled on opening, so the list shows what the configuration file holds at that moment.
    connect(recent_, &QMenu::aboutToShow, this, &TMainMenu::FillRecent);
    file->addSeparator();
    Add(file, "actionSave", "&Save decisions...", QKeySequence::Save, &TMainMenu::SaveDecisions);
    Add(file, "actionRender", "&Render to file...", {}, &TMainMenu::Render);
    Add(file, "actionExport", "&Export project...", {}, &TMainMenu::Export);
    file->addSeparator();
    Add(file, "actionQuit", "&Quit", QKeySequence(Qt::CTRL | Qt::Key_Q), &TMainMenu::Quit);

    QMenu* edit = bar_->addMenu(QStringLiteral("&Edit"));
    Add(edit, "actionStartStop", "&Start/Stop", QKeySequence(Qt::Key_Space), &TMainMenu::StartStop);
    Add(edit, "actionReset", "&Reset", {}, &TMainMenu::Reset);

    QMenu* view = bar_->addMenu(QStringLiteral("&View"));
    // Choosing a checkable action flips its own mark before the handler runs. The mark is display
    // only: the handlers read the widgets, and aboutToShow below sets the marks from them again.
    Add(view, "actionInputs", "&Input windows", {}, &TMainMenu::ToggleInputs)->setCheckable(true);
    Add(view, "actionOutput", "&Output window", {}, &TMainMenu::ToggleOutput)->setCheckable(true);
    Add(view, "actionSliders", "&Sliders", {}, &TMainMenu::Sliders);
    QAction* timeline = Add(view, "actionTimeline", "&Timeline", {}, &TMainMenu::ToggleTimeline);
    timeline->setCheckable(true);
    timeline->setChecked(true);
    Add(view, "actionFullScreen", "&Full screen", QKeySequence(Qt::Key_F11), &TMainMenu::FullScreen);
    // The check marks follow the check boxes they stand for.
    connect(view, &QMenu::aboutToShow, this, [this] {
        Action("actionInputs")->setChecked(window_.CheckBoxInput->isChecked());
        Action("actionOutput")->setChecked(window_.CheckBoxShow->isChecked());
        // isVisibleTo asks whether the timeline would show if the window did, so the answer does
        // not depend on the window itself being visible.
        Action("actionTimeline")->setChecked(window_.TimelineView->isVisibleTo(&window_));
    });

    QMenu* help = bar_->addMenu(QStringLiteral("&Help"));
    Add(help, "actionReadme", "&README", QKeySequence::HelpContents, &TMainMenu::Readme);
    Add(help, "actionShortcuts", "&Keyboard shortcuts", {}, &TMainMenu::Shortcuts);
    Add(help, "actionAbout", "&About Montavo", {}, &TMainMenu::About);

    window.SetMenuBar(bar_);
    window.setAcceptDrops(true);
    // On the application object the filter sees the events of all objects in the window thread, so
    // eventFilter has to turn away the irrelevant ones quickly.
    qApp->installEventFilter(this);
}

QAction* TMainMenu::Add(QMenu* menu, const QString& name, const QString& text, const QKeySequence& key,
                        void (TMainMenu::*handler)())
{
    QAction* action = menu->addAction(text);
    action->setObjectName(name);
    // Actions given {} as their key end up here with an empty sequence and get no shortcut.
    if (!key.isEmpty()) {
        action->setShortcut(key);
        // Also while another of the program's windows has the focus.
        action->setShortcutContext(Qt::ApplicationShortcut);
    }
    // The menu object is the connection's context, so the connection ends with it and the captured
    // this cannot outlive it. Exceptions not derived from std::exception pass through to the
    // caller, under the event loop TApplication::notify.
    connect(action, &QAction::triggered, this, [this, handler] {
        try {
            (this->*handler)();
        } catch (const std::exception& e) {
            QMessageBox::critical(&window_, QStringLiteral("Montavo"), QString::fromUtf8(e.what()));
        }
    });
    return action;
}

// The search goes down through the menus to their actions. The name must be one given to Add:
// findChild returns null for an unknown name, and the callers use the result directly.
QAction* TMainMenu::Action(const QString& name) const { return bar_->findChild<QAction*>(name); }

bool TMainMenu::eventFilter(QObject* watched, QEvent* event)
{
    // Any window of the program takes a dropped document.
    auto* widget = qobject_cast<QWidget*>(watched);
    // Child widgets are passed over, so a drag is dealt with once, at the window that contains
    // them.
    if (!widget || !widget->isWindow())
        return false;
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
        // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both types. Returning
        // true ends the delivery; a drag without a document goes on to the widget as usual.
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (!DroppedDocument(drag->mimeData()).isEmpty()) {
            drag->acceptProposedAction();
            return true;
        }
    } else if (event->type() == QEvent::Drop) {
        auto* drop = static_cast<QDropEvent*>(event);
        const QString path = DroppedDocument(drop->mimeData());
        if (!path.isEmpty()) {
            // Accepted before the opening, so the drop counts as taken even when the document
            // fails to open; the failure is shown in a box and the event still ends here.
            drop->acceptProposedAction();
            try {
                window_.OpenFromXml(path.toStdString());
            } catch (const std::exception& e) {
                QMessageBox::critical(&window_, QStringLiteral("Montavo"), QString::fromUtf8(e.what()));
            }
            return true;
        }
    }
    return false;
}

void TMainMenu::Open() { window_.ButtonOpenClick(); }

void TMainMenu::OpenFromServer()
{
    const THubSettings hub = window_.Configuration().LoadHubSettings();
    QDialog dialog(&window_);
    dialog.setObjectName(QStringLiteral("OpenServerDialog"));
    dialog.setWindowTitle(QStringLiteral("Open from event server"));
    auto* form = new QFormLayout(&dialog);
    auto* host = new QLineEdit(QString::fromStdString(hub.Host), &dialog);
    host->setObjectName(QStringLiteral("Host"));
    auto* port = new QSpinBox(&dialog);
    port->setObjectName(QStringLiteral("Port"));
    port->setRange(1, 65535);
    // The spin box pulls a configured port outside its range to the nearer end, so 0 shows as 1.
    port->setValue(hub.Port);
    auto* document = new QLineEdit(&dialog);
    document->setObjectName(QStringLiteral("Document"));
    document->setPlaceholderText(QStringLiteral("the document's path on the server"));
    form->addRow(QStringLiteral("Host:"), host);
    form->addRow(QStringLiteral("Port:"), port);
    form->addRow(QStringLiteral("Document:"), document);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Open | QDialogButtonBox::Cancel, &dialog);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // The order matters: the question about discarding results comes last, so a cancelled dialog
    // or a blank path does not ask it.
    if (dialog.exec() != QDialog::Accepted || document->text().trimmed().isEmpty() ||
        !window_.MayDiscardResults(QStringLiteral("opening another document")))
        return;
    // Saved before the opening, so the address is kept for the next time even if OpenDocument
    // throws.
    window_.Configuration().SaveHubAddress(host->text().trimmed().toStdString(), port->value());
    // The prefix goes directly before the trimmed path: " a/b.xml " becomes "*HUB*a/b.xml".
    window_.OpenDocument("*HUB*" + document->text().trimmed().toStdString());
}

void TMainMenu::FillRecent()
{
    // Also deletes the actions of the previous opening together with their connections, which
    // would otherwise pile up.
    recent_->clear();
    const std::vector<std::string> documents = window_.Configuration().LoadRecentDocuments();
    if (documents.empty())
        recent_->addAction(QStringLiteral("(none)"))->setEnabled(false);
    for (const std::string& path : documents) {
        QAction* action = recent_->addAction(QString::fromStdString(path));
        // The path is copied because the local list is gone by the time an entry is chosen. These
        // actions do not go through Add, so they need their own catch.
        connect(action, &QAction::triggered, this, [this, path] {
            try {
                window_.OpenFromXml(path);
            } catch (const std::exception& e) {
                QMessageBox::critical(&window_, QStringLiteral("Montavo"), QString::fromUtf8(e.what()));
            }
        });
    }
}

void TMainMenu::SaveDecisions() { window_.Button4Click(); }

void TMainMenu::Render()
{
    if (!window_.Editor()) {
        window_.SetStatus(QStringLiteral("Render: open a document first (File > Open..., Ctrl+O)"));
        return;
    }
    const QString file = QFileDialog::getSaveFileName(&window_, QStringLiteral("Render to file"), QString(),
                                                      QStringLiteral("Video (*.mp4 *.mkv *.mov);;All files (*)"));
    // An empty name means the file dialog was cancelled.
    if (file.isEmpty())
        return;
    TRenderJob job(window_, file);
    // Results are marked as saved on success alone; after a failed run they still count as
    // unsaved, and the job's own message says why.
    if (job.Run()) {
        // The result list is beside the file.
        window_.SetResultsSaved();
        window_.SetStatus(QStringLiteral("Rendered %1").arg(file));
    } else {
        QMessageBox::warning(&window_, QStringLiteral("Render to file"), job.Message());
    }
}

void TMainMenu::Export()
{
    if (!window_.Editor()) {
        window_.SetStatus(QStringLiteral("Export: open a document first (File > Open..., Ctrl+O)"));
        return;
    }
    QString filter;
    const QString file = QFileDialog::getSaveFileName(
        &window_, QStringLiteral("Export project"), QString(),
        QStringLiteral("Shotcut/MLT (*.mlt);;Kdenlive (*.kdenlive);;OpenTimelineIO (*.otio);;CMX 3600 EDL (*.edl)"),
        &filter);
    if (file.isEmpty())
        return;
    // Lower case first, because the comparisons below are exact: "talk.EDL" gives "edl" and
    // "a.b.otio" gives "otio", while any other ending gives "mlt".
    const QString suffix = QFileInfo(file).suffix().toLower();
    const QString format = suffix == "kdenlive" || suffix == "otio" || suffix == "edl" ? suffix : QStringLiteral("mlt");
    TRenderJob job(window_, file, format);
    // Unlike Render, a successful export does not mark the results as saved.
    if (job.Run())
        window_.SetStatus(QStringLiteral("Exported %1").arg(file));
    else
        QMessageBox::warning(&window_, QStringLiteral("Export project"), job.Message());
}

// close() sends the window a close event, which the window can refuse, so quitting here follows
// the same path as its close button.
void TMainMenu::Quit() { window_.close(); }

void TMainMenu::StartStop()
{
    // The state is asked at each call, so the one action and its Space key serve both directions.
    if (window_.IsRunning())
        window_.ButtonStopClick();
    else
        window_.ButtonStartClick();
}

void TMainMenu::Reset() { window_.ButtonResetClick(); }

void TMainMenu::ToggleInputs()
{
    // setChecked does not emit clicked, so the click handler is called by hand, after the box has
    // its new state, as with a real click. ToggleOutput works the same way.
    window_.CheckBoxInput->setChecked(!window_.CheckBoxInput->isChecked());
    window_.CheckBoxInputClick();
}

void TMainMenu::ToggleOutput()
{
    window_.CheckBoxShow->setChecked(!window_.CheckBoxShow->isChecked());
    window_.CheckBoxShowClick();
}

void TMainMenu::Sliders() { window_.Button3Click(); }

// Reads the state the same way as the check mark in the View menu, so the two agree.
void TMainMenu::ToggleTimeline() { window_.TimelineView->setVisible(!window_.TimelineView->isVisibleTo(&window_)); }

void TMainMenu::FullScreen()
{
    TFormVideoDemo* output = window_.OutputWindow();
    if (!output) {
        window_.SetStatus(QStringLiteral("Full screen: there is no output window before OK (or with \"Output\" unchecked)"));
        return;
    }
    // As Alt+Enter and Escape do, so leaving it comes back to the placement.
    output->SetFullScreen(!output->FullScreen());
}

void TMainMenu::Readme()
{
    // Installed beside the licences, or the source tree's when run from a build.
    const fs::path program = fs::path(QApplication::applicationFilePath().toStdString()).parent_path();
    // The first candidate that exists wins. They are relative to the program's folder: a program
    // in /usr/bin finds /usr/share/doc/montavo/README.md, one in a build folder looks two levels
    // up and then one.
    for (const fs::path& candidate : {program / "../share/doc/montavo/README.md", program / "../../README.md",
                                      program / "../README.md"}) {
        std::error_code error;
        if (fs::is_regular_file(candidate, error)) {
            // canonical removes the ".." parts and resolves links, so the desktop gets a plain
            // absolute path.
            QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(fs::canonical(candidate, error).string())));
            return;
        }
    }
    QMessageBox::information(&window_, QStringLiteral("Montavo"), QStringLiteral("The README is not installed."));
}

QString TMainMenu::ShortcutList()
{
    // Fixed text, not gathered from the actions: a key changed in the constructor has to be
    // changed here as well. Each line is a key, a tab and its effect.
    return QStringLiteral(
        "Ctrl+O\tOpen a document\n"
        "Ctrl+S\tSave the decisions\n"
        "Ctrl+Q\tQuit\n"
        "Space\tStart or stop editing\n"
        "F11\tOutput window full screen (Escape leaves it)\n"
        "Alt+Enter\tFull screen in the output window\n"
        "F1\tThe README");
}

void TMainMenu::Shortcuts()
{
    QMessageBox::information(&window_, QStringLiteral("Keyboard shortcuts"), ShortcutList());
}

QString TMainMenu::AboutText()
{
    // The two-argument arg fills both places in one pass, so a "%2" inside the version text would
    // not be replaced. qVersion() reports the Qt library the program is running with, which can
    // differ from the one it was built against.
    return QStringLiteral(
               "<h3>Montavo %1</h3>"
               "<p>Edits multi-camera recordings of meetings and lectures automatically, by rules.</p>"
               "<p>Built on FFmpeg (LGPL 2.1 or later), SWI-Prolog (BSD 2-clause), OpenCV (Apache 2.0), "
               "Qt %2 (LGPL 3), SDL2 (zlib), libxml2 (MIT), FreeType (FreeType licence) and fontconfig "
               "(MIT). The licences are in the package's copyright file.</p>")
        .arg(QStringLiteral(MONTAVO_VERSION), QString::fromLatin1(qVersion()));
}

void TMainMenu::About() { QMessageBox::about(&window_, QStringLiteral("About Montavo"), AboutText()); }
