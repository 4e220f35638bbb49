// Writes the program's icon as PNG files for the icon theme: PATH.xpm OUT SIZE. Larger sizes
// repeat each pixel, so the small picture stays crisp where menus want a bigger icon.
#include <QImage>
#include <cstdio>

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s ICON.xpm OUT.png SIZE\n", argv[0]);
        return 2;
    }
    QImage icon(QString::fromLocal8Bit(argv[1]));
    const int size = QByteArray(argv[3]).toInt();
    if (icon.isNull() || size <= 0) {
        std::fprintf(stderr, "%s: cannot read the icon %s\n", argv[0], argv[1]);
        return 1;
    }
    if (!icon.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation).save(argv[2])) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
        return 1;
    }
    return 0;
}
