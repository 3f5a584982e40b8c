// Icônes : table, erreurs, densité, cache LRU, couleurs des quatre pixmaps, images de style.
#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QtTest>

#include "ui/icones.h"
#include "ui/styles.h"

using namespace dalvexor;

namespace {

// Couleur des pixels pleinement opaques d'une pixmap (tous identiques) ; invalide s'il n'y en a pas
// ou s'ils diffèrent.
QColor couleur_du_trait(const QPixmap& pixmap) {
    // ARGB32 stores colours without premultiplied alpha, so they can be compared directly with the
    // requested colour.
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    QColor trouvee;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Antialiased stroke edges are only partly opaque and are skipped, leaving the core of
            // the stroke.
            if (c.alpha() != 255) continue;
            if (trouvee.isValid() && trouvee != c) return {};
            trouvee = c;
        }
    return trouvee;
}

}  // namespace

// QtTest runs the private slots as tests, except init and those ending in _data, which prepare
// them. The current theme and the pixmap cache outlive a slot, so a test must not count on finding
// them fresh.
class TestIcones : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test. Some slots switch to "clair", and without this reset the next one
    // would inherit that theme.
    void init() { appliquer_theme(nullptr, "sombre"); }

    void table_complete_et_valide() {
        QCOMPARE(int(traces().size()), 32);
        // The order of the table is checked too: its first name must begin with "image".
        QCOMPARE(QString::fromLatin1(traces().front().first.data(), 5), QString("image"));
        for (const auto& [nom, dessin] : traces()) {
            // The length is passed explicitly, so the conversion does not depend on a terminating
            // null character.
            const QString n = QString::fromLatin1(nom.data(), qsizetype(nom.size()));
            QVERIFY2(QSvgRenderer(document_svg(n, "#112233")).isValid(), qPrintable(n));
        }
        const QByteArray svg = document_svg("fermer", "#112233");
        const QByteArray debut = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" fill=\"none\" "
                                 "stroke=\"#112233\" stroke-width=\"1.9\" stroke-linecap=\"round\" stroke-linejoin=\"round\">";
        // The colour and stroke style sit on the root element, and the paths inherit them. A
        // change to these attributes affects every icon and fails here.
        QVERIFY(svg.startsWith(debut));
        QVERIFY(svg.endsWith("<path d=\"M18 6L6 18M6 6l12 12\"/></svg>"));
    }

    void nom_inconnu() {
        try {
            icone("licorne");
            // Reached only if icone returns normally; QFAIL then records the failure and leaves
            // the slot.
            QFAIL("aucune erreur");
        } catch (const IconeInconnue& e) {
            QCOMPARE(QString::fromStdString(e.message()), QString("Icône inconnue : licorne"));
        }
        // Both entry points must report an unknown name with the same exception type.
        QVERIFY_THROWS_EXCEPTION(IconeInconnue, _pixmap("licorne", "#000000", 20, 1.0));
    }

    void cote_physique_data() {
        QTest::addColumn<int>("taille");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<int>("cote");
        QTest::newRow("20 à 2.0") << 20 << 2.0 << 40;
        QTest::newRow("20 à 1.25") << 20 << 1.25 << 25;
        // 14 × 1.75 = 24.5 gives 24, and 18 × 1.25 = 22.5 gives 22. qRound would give 25 and 23,
        // so it cannot replace the rounding to even.
        QTest::newRow("14 à 1.75, égalité vers le pair") << 14 << 1.75 << 24;
        QTest::newRow("18 à 1.25, égalité vers le pair") << 18 << 1.25 << 22;
        QTest::newRow("16 à 1.0") << 16 << 1.0 << 16;
    }
    void cote_physique() {
        // QFETCH finds columns by name, so these variables must match the names and types declared
        // in cote_physique_data.
        QFETCH(int, taille);
        QFETCH(double, ratio);
        QFETCH(int, cote);
        const QPixmap p = _pixmap("image", "#FF0000", taille, ratio);
        QCOMPARE(p.size(), QSize(cote, cote));
        // The size is in physical pixels; the stored ratio brings it back to the logical size, for
        // example 40 / 2.0 = 20.
        QCOMPARE(p.devicePixelRatio(), ratio);
        QVERIFY(p.toImage().hasAlphaChannel());
        QCOMPARE(p.toImage().pixelColor(0, 0).alpha(), 0);  // fond transparent
    }

    // Lancé aussi avec QT_SCALE_FACTOR=2 (DALVEXOR_RATIO_ATTENDU=2) : icône de 40×40 pixels physiques.
    void densite_de_l_ecran() {
        const double attendu = qEnvironmentVariableIsSet("DALVEXOR_RATIO_ATTENDU")
                                   ? qEnvironmentVariable("DALVEXOR_RATIO_ATTENDU").toDouble()
                                   : 1.0;
        // Checks first that the screen really has the expected ratio; otherwise the sizes below
        // would prove nothing about it.
        QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(), attendu);
        const QPixmap p = icone("image").pixmap(taille_icone(), attendu);
        QCOMPARE(p.size(), QSize(qRound(20 * attendu), qRound(20 * attendu)));
        QCOMPARE(p.deviceIndependentSize(), QSizeF(20, 20));
    }

    void couleurs_des_quatre_pixmaps() {
        appliquer_theme(nullptr, "clair");
        // Read after the theme change, so that the expected colours are those of "clair".
        const Palette& p = palette();
        // At 48 pixels the 24-unit drawing is doubled and the 1.9 stroke is about 3.8 pixels wide,
        // enough to contain fully opaque pixels for couleur_du_trait.
        const QIcon avec = icone("fermer", 48, "#FF0000");
        const QIcon sans = icone("fermer", 48, "");
        const QSize s(48, 48);
        QCOMPARE(couleur_du_trait(avec.pixmap(s, 1.0, QIcon::Normal, QIcon::Off)), QColor("#FF0000"));
        QCOMPARE(couleur_du_trait(sans.pixmap(s, 1.0, QIcon::Normal, QIcon::Off)), QColor(p.texte));
        // The requested red applies to the normal, unchecked state only: the checked state takes
        // accent_texte, and the disabled one ignores both the red and On/Off.
        QCOMPARE(couleur_du_trait(avec.pixmap(s, 1.0, QIcon::Normal, QIcon::On)), QColor(p.accent_texte));
        QCOMPARE(couleur_du_trait(avec.pixmap(s, 1.0, QIcon::Disabled, QIcon::Off)), QColor(p.desactive));
        QCOMPARE(couleur_du_trait(avec.pixmap(s, 1.0, QIcon::Disabled, QIcon::On)), QColor(p.desactive));
    }

    void cache_lru() {
        // Copies of a pixmap share their cacheKey while a new rendering gets another, so the key
        // reveals whether the cache answered.
        const QPixmap premiere = _pixmap("lune", "#010203", 20, 1.0);
        QCOMPARE(_pixmap("lune", "#010203", 20, 1.0).cacheKey(), premiere.cacheKey());  // pas de second rendu
        // The ratio and the colour are part of the cache key: changing either one forces a
        // separate rendering.
        QVERIFY(_pixmap("lune", "#010203", 20, 2.0).cacheKey() != premiere.cacheKey());
        QVERIFY(_pixmap("lune", "#010204", 20, 1.0).cacheKey() != premiere.cacheKey());
        // Une entrée relue redevient la plus récente : elle survit à 511 autres entrées (dont les deux
        // ci-dessus), puis 512 nouveaux rendus distincts l'évincent et elle est rendue de nouveau.
        QCOMPARE(_pixmap("lune", "#010203", 20, 1.0).cacheKey(), premiere.cacheKey());
        // Turns a number into a six-digit hexadecimal colour: 1000 becomes #0003E8.
        auto couleur = [](int i) { return QString("#%1").arg(i, 6, 16, QChar('0')).toUpper(); };
        // The 3 stands for "lune" and its two variants above. With 509 new entries the cache holds
        // exactly 512, and older entries left by other tests go out first.
        for (int i = 0; i < TAILLE_CACHE_ICONES - 3; ++i) _pixmap("valider", couleur(i), 8, 1.0);
        QCOMPARE(_pixmap("lune", "#010203", 20, 1.0).cacheKey(), premiere.cacheKey());
        // Starting at 1000 avoids the colours 0 to 508 used above, so each call is a miss and
        // pushes "lune" closer to eviction.
        for (int i = 0; i < TAILLE_CACHE_ICONES; ++i) _pixmap("valider", couleur(1000 + i), 8, 1.0);
        QVERIFY(_pixmap("lune", "#010203", 20, 1.0).cacheKey() != premiere.cacheKey());
    }

    void images_de_style() {
        QTemporaryDir session;
        // The test does not create this subfolder; ressources_qss has to do it for the files to
        // exist.
        const QString qss = session.filePath("qss");
        appliquer_theme(nullptr, "clair");
        const ImagesQss clair = ressources_qss(qss);
        QCOMPARE(clair.keys(), QStringList({"chevron_bas", "chevron_haut", "coche"}));
        for (const QString& cle : clair.keys()) {
            QCOMPARE(clair[cle], QDir::fromNativeSeparators(qss) + "/" + cle + "_clair.png");
            // Style sheets treat a backslash as an escape character, so paths must use forward
            // slashes even on Windows.
            QVERIFY(!clair[cle].contains('\\'));
            QCOMPARE(QImage(clair[cle]).size(), QSize(16, 16));
        }
        // The palette is requested by name, so the expected colour does not depend on the current
        // theme.
        QCOMPARE(couleur_du_trait(QPixmap(clair["coche"])), QColor(palette("clair").accent_texte));
        QCOMPARE(couleur_du_trait(QPixmap(clair["chevron_bas"])), QColor(palette("clair").texte_att));

        appliquer_theme(nullptr, "sombre");
        QCOMPARE(ressources_qss(qss).value("coche"), QDir::fromNativeSeparators(qss) + "/coche_sombre.png");
        // The theme is part of the file name, so the second call adds three files without
        // replacing the first three. entryList sorts by name, hence the fixed order.
        QCOMPARE(QDir(qss).entryList(QDir::Files),
                 QStringList({"chevron_bas_clair.png", "chevron_bas_sombre.png", "chevron_haut_clair.png",
                              "chevron_haut_sombre.png", "coche_clair.png", "coche_sombre.png"}));
    }

    void image_non_ecrite_omise() {
        // init has set "sombre", so the blocked name must end in _sombre.
        QTemporaryDir session;
        // Un dossier à la place du fichier attendu empêche son écriture.
        QVERIFY(QDir(session.path()).mkpath("qss/coche_sombre.png"));
        // A failed write neither throws nor stops the others: the key is simply left out, and the
        // two chevrons are still returned.
        const ImagesQss images = ressources_qss(session.filePath("qss"));
        QCOMPARE(images.keys(), QStringList({"chevron_bas", "chevron_haut"}));
    }
};

// Creates the QApplication that pixmaps and the screen need, then runs the slots. The .moc is
// included below because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestIcones)
#include "test_icones.moc"
