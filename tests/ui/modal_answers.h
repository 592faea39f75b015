#pragma once
// Answers the modal dialogs that come up while it lives: message boxes are read and closed
// (a question with the next queued answer, Cancel when none is queued), file dialogs get the
// next queued file (or are cancelled when none is queued).

#include <deque>
#include <string>
#include <vector>

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "ui/unitinputdevices.h"

class TModalAnswers {
public:
    TModalAnswers()
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Answer(); });
        timer_.start();
    }
    std::deque<QString> files;
    std::vector<std::string> messages;
    std::deque<QMessageBox::StandardButton> answers;  // to questions, in turn
    std::vector<std::string> questions;               // their texts as asked
    std::vector<QStringList> filters;                 // of each file dialog shown
    bool devices_ok = true;  // how the input-devices dialog is closed

private:
    void Answer()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            if (box->buttons().size() > 1) {
                questions.push_back((box->text() + " " + box->informativeText()).toStdString());
                const QMessageBox::StandardButton answer = answers.empty() ? QMessageBox::Cancel : answers.front();
                if (!answers.empty())
                    answers.pop_front();
                if (QAbstractButton* button = box->button(answer))
                    button->click();
                else
                    box->reject();
                return;
            }
            messages.push_back(box->text().toStdString());
            box->done(QMessageBox::Ok);
        } else if (auto* devices = qobject_cast<TFormInputDevices*>(modal)) {
            (devices_ok ? devices->BitBtnOK : devices->BitBtnCancel)->click();
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            filters.push_back(dialog->nameFilters());
            if (files.empty()) {
                dialog->reject();
                return;
            }
            dialog->selectFile(files.front());
            files.pop_front();
            static_cast<QDialog*>(dialog)->accept();
        }
    }
    QTimer timer_;
};
