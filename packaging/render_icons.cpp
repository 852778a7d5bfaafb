// Writes the program icon for the desktop's icon theme, from the drawing the
// window itself uses: DIR/NxN/apps/tolvane.png for each size N given.
//
//   tolvane-render-icons DIR 16 32 48 ...
//
// Run by the build; the PNG files are never kept in the source tree.
#include <QDir>
#include <QImage>
#include <QString>
#include <cstdio>

#include "app/artwork.h"

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: tolvane-render-icons DIR SIZE...\n");
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        bool ok = false;
        const int size = QString::fromLatin1(argv[i]).toInt(&ok);
        if (!ok || size < 1 || size > 1024) {
            std::fprintf(stderr, "tolvane-render-icons: bad size '%s'\n", argv[i]);
            return 2;
        }
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(root).arg(size);
        const QString file = folder + QStringLiteral("/tolvane.png");
        if (!QDir().mkpath(folder) || !tolvane::app::programIconImage(size).save(file, "PNG")) {
            std::fprintf(stderr, "tolvane-render-icons: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
