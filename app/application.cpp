/*
 * Sends errors and the units' messages to the user: into message boxes at first, to standard error
 * once SetBatchRun has been called. The constructor installs the boxes, so SetBatchRun takes
 * effect for good only when called after it. Exceptions caught by notify end in ShowException,
 * which reads the batch_run flag that SetBatchRun sets.
 */
#include "app/application.h"

#include <cstdio>

#include <QMessageBox>
#include <QThread>

#include "platform/message.h"

namespace {

QString Title() { return QApplication::applicationName(); }

bool batch_run = false;

void ToStandardError(const std::string& text)
{
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

}  // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Montavo"));
    InstallMessageBoxes();
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowException(std::current_exception());
        return false;
    }
}

void ShowException(std::exception_ptr error)
{
    QString message;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        message = QString::fromStdString(e.what());
    } catch (...) {
    }
    if (batch_run) {
        ToStandardError(message.toStdString());
        QCoreApplication::exit(1);
        return;
    }
    QMessageBox::critical(QApplication::activeWindow(), Title(), message);
}

void SetBatchRun()
{
    batch_run = true;
    platform::SetMessageHandler(ToStandardError);
}

void InstallMessageBoxes()
{
    platform::SetMessageHandler([](const std::string& text) {
        // Holds its own copy of the text. On the window thread it is called directly, because a
        // blocking queued call from a thread to itself would deadlock.
        const auto show = [text] {
            QMessageBox::information(QApplication::activeWindow(), Title(),
                                     QString::fromStdString(text));
        };
        // Windows belong to the window thread; another thread waits until the box is closed.
        if (QThread::currentThread() == qApp->thread())
            show();
        else
            QMetaObject::invokeMethod(qApp, show, Qt::BlockingQueuedConnection);
    });
}
