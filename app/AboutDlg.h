#pragma once
#include <QDialog>

// Dialog 100: the program icon, name, version and copyright, closed with OK.
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};
