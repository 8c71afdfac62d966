// The yardsticks for start-up: a bare Qt window of the same size and title,
// and with --label the same window showing one line of text, which is what
// starting Qt's font database costs any window with text.
#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <cstring>

int main(int argc, char **argv)
{
    const bool label = argc > 1 && std::strcmp(argv[1], "--label") == 0;
    QApplication app(argc, argv);
    QWidget w;
    w.setWindowTitle(QStringLiteral("Bare window"));
    w.setFixedSize(461, 215);
    w.move(422, 0);
    if (label)
        (new QLabel(QStringLiteral("clFuchsia"), &w))->move(8, 8);
    w.show();
    return QApplication::exec();
}
