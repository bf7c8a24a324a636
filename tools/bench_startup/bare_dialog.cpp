// The floor of start-up: a bare Qt Widgets dialog of the start page's size.
#include <QApplication>
#include <QDialog>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QDialog dlg;
    dlg.setFixedSize(720, 543);
    dlg.setWindowTitle("Quorvel");
    return dlg.exec();
}
