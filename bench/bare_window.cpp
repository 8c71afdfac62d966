// The yardstick for start-up: a bare Qt window of the same size and title.
#include <QApplication>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget w;
    w.setWindowTitle(QStringLiteral("Bare window"));
    w.setFixedSize(461, 215);
    w.move(422, 0);
    w.show();
    return QApplication::exec();
}
