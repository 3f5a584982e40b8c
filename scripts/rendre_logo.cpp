// Rend le logo vectoriel en PNG à fond transparent.
// Usage : rendre_logo ENTREE.svg SORTIE.png [COTE_PX]
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    // QSvgRenderer may need fonts for text in the drawing, so the application object exists before
    // it.
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "Usage : rendre_logo ENTREE.svg SORTIE.png [COTE_PX]\n");
        return 2;
    }
    QSvgRenderer rendu(QString::fromLocal8Bit(argv[1]));
    if (!rendu.isValid()) {
        std::fprintf(stderr, "Dessin SVG illisible : %s\n", argv[1]);
        return 1;
    }
    // std::atoi gives 0 for text without a leading number, so "abc" falls to the range check
    // below, while "64px" reads as 64.
    const int cote = argc > 3 ? std::atoi(argv[3]) : 512;
    if (cote <= 0 || cote > 8192) {
        std::fprintf(stderr, "Côté invalide : %s\n", argv[3]);
        return 2;
    }
    QImage image(cote, cote, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels; without this fill, areas the drawing leaves bare
    // would show leftovers.
    image.fill(Qt::transparent);
    {
        // The block ends the painter before the image is saved, since painting must be finished
        // first.
        QPainter peintre(&image);
        peintre.setRenderHint(QPainter::Antialiasing);
        rendu.render(&peintre);
    }
    if (!image.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "Écriture impossible : %s\n", argv[2]);
        return 1;
    }
    return 0;
}
