/*
 * Turns the state of the main window into a command line and runs it as a child process while the
 * caller waits. Run saves the window's result list to a temporary folder, lets Arguments read the
 * controls as they stand at that moment, and then polls the process, feeding the progress dialog
 * from its standard error. The outcome is the return value and its explanation is left in
 * message_, which is cleared at the start. The wait handles events, so other code of the window
 * can run before Run returns.
 */
#include "app/renderjob.h"

#include <csignal>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "app/unitmaindemo.h"
#include "editor/resultlist.h"

namespace {

// The order of these three tables is that of the window's radio groups, since the item index is
// used to look up the word: "RT" is item 2 of the mode group and gives "rt" here.
const char* const kModes[] = {"auto", "half-rt", "rt", "rt-detectors", "pregenerated"};
const char* const kQualities[] = {"low", "standard", "high", "best"};
const char* const kSizes[] = {"original", "half", "quarter"};

template <size_t N>
QString Choice(const char* const (&names)[N], int index)
{
    // A negative index or one past the end gives the first name, so Choice(kSizes, 3) is
    // "original".
    return QString::fromLatin1(names[index >= 0 && size_t(index) < N ? size_t(index) : 0]);
}

}  // namespace

TRenderJob::TRenderJob(TFormMainDemo& window, QString output, QString format)
    : window_(window), output_(std::move(output)), format_(std::move(format))
{
}

QString TRenderJob::CliProgram()
{
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("montavo-cli"));
    if (QFileInfo(beside).isExecutable())
        return beside;
    const QString found = QStandardPaths::findExecutable(QStringLiteral("montavo-cli"));
    // When neither place has the program, the path beside this one is returned all the same, so
    // the failed start can name a path in its message.
    return found.isEmpty() ? beside : found;
}

QStringList TRenderJob::Arguments(const QString& decisions) const
{
    const TRTEditor* editor = window_.Editor();
    QStringList args;
    args << (format_.isEmpty() ? QStringLiteral("render") : QStringLiteral("export"));
    args << QString::fromStdString(editor ? editor->DocumentName : std::string());
    if (!format_.isEmpty())
        args << QStringLiteral("--format") << format_;
    args << QStringLiteral("-o") << output_;
    // Saved decisions take the place of the mode: the command line carries one of the two options.
    if (!decisions.isEmpty())
        args << QStringLiteral("--decisions") << decisions;
    else
        args << QStringLiteral("--mode") << Choice(kModes, window_.RadioGroupMode->ItemIndex());
    args << QStringLiteral("--step") << window_.EditStep->text().trimmed();
    args << QStringLiteral("--queue") << window_.EditDelay->text().trimmed();
    args << QStringLiteral("--detector-queue") << window_.Edit1->text().trimmed();
    // An export gets no quality or size options.
    if (format_.isEmpty()) {
        args << QStringLiteral("--quality") << Choice(kQualities, window_.RadioGroupQuality->ItemIndex());
        args << QStringLiteral("--output-size") << Choice(kSizes, window_.RadioGroupOutput->ItemIndex());
        args << QStringLiteral("--input-size") << Choice(kSizes, window_.RadioGroupInput->ItemIndex());
    }
    for (const std::string& source : window_.RuleSourceList())
        args << QStringLiteral("--rules") << QString::fromStdString(source);
    args << QStringLiteral("--config") << QString::fromStdString(window_.Configuration().FileName());
    return args;
}

bool TRenderJob::Run(bool show_progress)
{
    message_.clear();
    if (!window_.Editor()) {
        message_ = QStringLiteral("Open a document first.");
        return false;
    }
    // The folder is removed when Run returns, so the decisions file exists for as long as the
    // child process may read it.
    QTemporaryDir folder;
    QString decisions;
    if (!window_.ResultList().empty()) {
        decisions = folder.filePath(QStringLiteral("decisions.txt"));
        if (!TResultList::Save(decisions.toStdString(), window_.ResultList())) {
            message_ = QStringLiteral("Could not write the decisions to ") + decisions;
            return false;
        }
    }
    QProcess process;
    process.setProgram(CliProgram());
    process.setArguments(Arguments(decisions));
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start();
    if (!process.waitForStarted(10000)) {
        message_ = QStringLiteral("Could not start ") + process.program() + ": " + process.errorString();
        return false;
    }
    QProgressDialog progress(format_.isEmpty() ? QStringLiteral("Rendering %1...").arg(output_)
                                               : QStringLiteral("Exporting %1...").arg(output_),
                             QStringLiteral("Cancel"), 0, 1000, &window_);
    progress.setObjectName(QStringLiteral("RenderProgress"));
    progress.setWindowModality(Qt::WindowModal);
    // 1 << 30 ms is about 12 days, so a hidden dialog does not come up by itself.
    progress.setMinimumDuration(show_progress ? 300 : 1 << 30);
    // Without these two the dialog would close or reset on reaching 1000 while the process may
    // still be finishing its file.
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    QString errors;
    // "render: 10.0 s of 120.5 s, ..." lines tell how far it is.
    const QRegularExpression done(QStringLiteral("([0-9.]+) s of ([0-9.]+) s"));
    bool cancelled = false;
    while (!process.waitForFinished(100)) {
        errors += QString::fromUtf8(process.readAllStandardError());
        // The whole text so far is searched again, because a line may arrive in two pieces; the
        // last match is the newest position.
        QRegularExpressionMatchIterator it = done.globalMatch(errors);
        QRegularExpressionMatch last;
        while (it.hasNext())
            last = it.next();
        // "10.0 s of 120.5 s" gives 82 of 1000. A total of zero is left out, as it would be the
        // divisor.
        if (last.hasMatch() && last.captured(2).toDouble() > 0)
            progress.setValue(int(1000 * last.captured(1).toDouble() / last.captured(2).toDouble()));
        QCoreApplication::processEvents();
        if (progress.wasCanceled() && !cancelled) {
            // The orderly stop: the file is finished as far as it got.
            cancelled = true;
            ::kill(pid_t(process.processId()), SIGINT);
        }
        // The process may end while events are handled; waitForFinished then returns false for it,
        // so without this test the loop would not end.
        if (process.state() == QProcess::NotRunning)
            break;
    }
    errors += QString::fromUtf8(process.readAllStandardError());
    // A cancelled run counts as failed even when the process exits with 0.
    const bool ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 && !cancelled;
    if (!ok) {
        const QStringList lines = errors.split('\n', Qt::SkipEmptyParts);
        // The last six non-empty lines are kept: of 20 lines, those from index 14 on.
        message_ = (cancelled ? QStringLiteral("Cancelled; the file holds what was rendered until then.\n")
                              : QString()) +
                   lines.mid(std::max<qsizetype>(0, lines.size() - 6)).join('\n');
    }
    return ok;
}
