// Les résultats d'un lot dans la vraie fenêtre principale, menés comme par un utilisateur :
// un dossier de petites images générées, dont une cassée, analysé par « Analyser un
// dossier » ; le panneau « Résultats du lot » (ordre, ligne en échec, tri), le graphique
// (ses valeurs sont celles du classeur), le toast qui nomme l'échec, le rapport PDF du lot
// relu avec pdftotext contre le classeur, la table de correspondance écrite seulement après
// sa boîte, et l'ouverture d'une ligne avec les réglages du lot.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QBarSet>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <opencv2/imgcodecs.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>

#include "base/journal.h"
#include "lecteur_classeur.h"
#include "outils_essais.h"
#include "outils_fenetre.h"
#include "support/audit.h"
#include "synthese.h"
#include "ui/main_window.h"
#include "ui/panneau_lot.h"
#include "ui/session_analyse.h"
#include "ui/toasts.h"
#include "ui/widgets.h"

using namespace dalvexor;
using essai::enfant;
using namespace dalvexor::essais;
using essai::Pilote;

namespace {

// Messages de tous les journaux, gardés tant que l'objet vit.
struct JournauxRetenus {
    std::mutex verrou;
    std::vector<std::string> messages;
    JournauxRetenus() {
        definir_niveau_journal(NiveauJournal::Debug);
        installer_sortie_journal([this](const EntreeJournal& e) {
            const std::lock_guard garde(verrou);
            messages.push_back(e.message + " " + e.trace);
        });
    }
    ~JournauxRetenus() {
        installer_sortie_journal({});
        definir_niveau_journal(NiveauJournal::Info);
    }
    std::string tout() {
        const std::lock_guard garde(verrou);
        std::string t;
        for (const std::string& m : messages) t += m + "\n";
        return t;
    }
};

void ecrire_tissu(const QString& chemin, int graine) {
    synthese::OptionsTissu options;
    options.largeur = 160;
    options.hauteur = 120;
    options.filaments = 4 + 4 * graine;
    options.graine = static_cast<std::uint64_t>(graine);
    QVERIFY(cv::imwrite(chemin.toStdString(), synthese::image_tissu(options)));
}

// Noms réels des images du lot, dans l'ordre où le dossier est lu ; « b_casse » n'est pas une image.
const QStringList NOMS = {"a_dupont.png", "b_casse.png", "c_martin.png", "d_durand.png"};

// Fenêtre sous pseudonymes sur un magasin de réglages jetable, et un lot terminé.
struct Banc : essai::BancMoteur {
    Banc() : BancMoteur(true) {}

    // Écrit les images et mène « Analyser un dossier » jusqu'au bout.
    void lancer_lot() {
        QVERIFY(QDir().mkpath(chemin("images")));
        for (int i = 0; i < NOMS.size(); ++i) {
            if (NOMS[i].contains("casse")) ecrire_fichier(chemin("images/" + NOMS[i]).toStdString(), "pas une image");
            else ecrire_tissu(chemin("images/" + NOMS[i]), i + 1);
        }
        Pilote r;
        r.fichier(chemin("images")).fichier(chemin("lot.xlsx"));
        enfant<QAction>(f(), "act_lot")->trigger();
        QVERIFY(r.fini());
        QTRY_VERIFY_WITH_TIMEOUT(!f().lot_en_cours(), 60000);
        QVERIFY(QFileInfo::exists(chemin("lot.xlsx")));
    }
    FeuilleLue classeur() const { return lire_classeur(chemin("lot.xlsx").toStdString()).feuilles.at(0); }
};

// Colonne du modèle du panneau qui porte ce titre (-1 sans elle).
int colonne(const PanneauLot& p, const QString& titre) {
    for (int c = 0; c < p.modele->columnCount(); ++c)
        if (p.modele->horizontalHeaderItem(c)->text() == titre) return c;
    return -1;
}

// Colonne du classeur qui porte ce titre.
std::size_t colonne(const FeuilleLue& f, const std::string& titre) {
    const std::vector<std::string> t = f.textes(0);
    return static_cast<std::size_t>(std::find(t.begin(), t.end(), titre) - t.begin());
}

// Textes de la colonne, dans l'ordre affiché (après tri).
QStringList affiches(const PanneauLot& p, int c) {
    QStringList textes;
    for (int r = 0; r < p.tri->rowCount(); ++r) textes << p.tri->index(r, c).data().toString();
    return textes;
}

}  // namespace

class TestFenetreLot : public QObject {
    Q_OBJECT
    QTemporaryDir maison_;

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(maison_.isValid());
        qputenv("HOME", maison_.path().toUtf8());
        qputenv("USERPROFILE", maison_.path().toUtf8());
        QVERIFY(QDir().mkpath(dossier_documents()));
    }

    // Fin du lot : le panneau paraît avec une ligne par image dans l'ordre des entrées, codes
    // du classeur et noms réels à côté, la ligne cassée marquée avec son message ; le toast
    // nomme l'échec par son code et rouvre le panneau ; chaque colonne se trie.
    void panneau_rempli_dans_l_ordre_et_triable() {
        Banc banc;
        banc.lancer_lot();
        AnalyseurMarquageApp& f = banc.f();
        PanneauLot& p = *enfant<PanneauLot>(f, "PanneauLot");
        QVERIFY(p.isVisibleTo(&f));
        const FeuilleLue m = banc.classeur();
        QCOMPARE(p.modele->rowCount(), NOMS.size());
        const int code = colonne(p, "Code"), nom = colonne(p, "Fichier"), erreur = colonne(p, "Erreur");
        QVERIFY(code >= 0 && nom >= 0 && erreur >= 0);
        const std::size_t erreur_classeur = colonne(m, "Erreur");
        QString code_casse;
        for (int i = 0; i < NOMS.size(); ++i) {
            const auto r = std::size_t(i + 1);
            QCOMPARE(p.modele->item(i, code)->text(), m.cellule(r, 0).toString());
            QCOMPARE(p.modele->item(i, nom)->text(), NOMS[i]);
            QCOMPARE(p.modele->item(i, erreur)->text(), m.cellule(r, erreur_classeur).toString());
            const bool casse = NOMS[i].contains("casse");
            QCOMPARE(p.modele->item(i, erreur)->text().isEmpty(), !casse);
            QCOMPARE(p.modele->item(i, 0)->background().style() != Qt::NoBrush, casse);
            if (casse) code_casse = p.modele->item(i, code)->text();
        }
        QVERIFY(code_casse.startsWith("IMG-"));

        // L'annonce « en cours » s'en va avec le lot.
        QTRY_VERIFY2(!f.toasts().messages().join('\n').contains("en cours"), qPrintable(f.toasts().messages().join('\n')));
        const QString toast = f.toasts().messages().constLast();
        QVERIFY2(toast.contains("3 image(s) analysée(s), 1 en erreur : lot.xlsx"), qPrintable(toast));
        QVERIFY2(toast.contains("En erreur : " + code_casse), qPrintable(toast));
        QVERIFY(!toast.contains("casse"));
        p.hide();
        Toast* dernier = enfant<QWidget>(f, "panneau_central_container")->findChildren<Toast*>().constLast();
        QVERIFY(essai::montrer_active(f));
        QTRY_VERIFY(dernier->isVisible());
        QTest::mouseClick(dernier->etiquette, Qt::LeftButton);
        QVERIFY(p.isVisibleTo(&f));

        // Tri : « % Marquage » croissant puis décroissant (la ligne sans valeur à un bout),
        // puis le code, comme du texte.
        const int pct = colonne(p, "% Marquage");
        QHeaderView* entete = p.table->horizontalHeader();
        const auto cliquer = [&](int c) {
            QTest::mouseClick(entete->viewport(), Qt::LeftButton, {},
                              QPoint(entete->sectionViewportPosition(c) + entete->sectionSize(c) / 2, entete->height() / 2));
        };
        p.table->scrollTo(p.tri->index(0, pct));
        cliquer(pct);
        std::vector<double> valeurs;
        for (const QString& t : affiches(p, pct))
            if (!t.isEmpty()) valeurs.push_back(t.toDouble());
        QCOMPARE(valeurs.size(), std::size_t(3));
        const bool croissant = std::is_sorted(valeurs.begin(), valeurs.end());
        cliquer(pct);
        std::vector<double> inverses;
        for (const QString& t : affiches(p, pct))
            if (!t.isEmpty()) inverses.push_back(t.toDouble());
        QVERIFY(croissant != std::is_sorted(inverses.begin(), inverses.end()));
        QVERIFY(std::is_sorted(inverses.rbegin(), inverses.rend()) || std::is_sorted(inverses.begin(), inverses.end()));
        QVERIFY(valeurs.front() != valeurs.back());
        p.table->sortByColumn(nom, Qt::DescendingOrder);
        QStringList attendus = NOMS;
        std::sort(attendus.begin(), attendus.end(), std::greater<>());
        QCOMPARE(affiches(p, nom), attendus);
        p.table->sortByColumn(0, Qt::AscendingOrder);
        QCOMPARE(affiches(p, nom), NOMS);
    }

    // Le graphique porte, pour chaque image analysée dans l'ordre, la valeur du classeur de la
    // mesure choisie ; la moyenne est celle de ces valeurs ; le survol nomme l'image.
    void graphique_egal_au_classeur() {
        Banc banc;
        banc.lancer_lot();
        PanneauLot& p = *enfant<PanneauLot>(banc.f(), "PanneauLot");
        const FeuilleLue m = banc.classeur();
        QCOMPARE(p.choix_mesure->currentText(), QString("% Marquage"));
        for (const QString& mesure : {QString("% Marquage"), QString("Intensité moy."), QString("Aire Forme (px)")}) {
            p.choix_mesure->setCurrentText(mesure);
            QVERIFY(p.barres != nullptr);
            const std::size_t c = colonne(m, mesure.toStdString());
            std::vector<double> attendues;
            std::vector<std::size_t> lignes;
            for (std::size_t r = 1; r < m.lignes.size(); ++r) {
                if (!m.cellule(r, c).isValid()) continue;
                attendues.push_back(m.cellule(r, c).toDouble());
                lignes.push_back(r - 1);
            }
            QCOMPARE(p.lignes_des_barres(), lignes);
            QCOMPARE(p.barres->count(), int(attendues.size()));
            double somme = 0;
            for (std::size_t k = 0; k < attendues.size(); ++k) {
                QCOMPARE(p.barres->at(int(k)), attendues[k]);
                somme += attendues[k];
            }
            QVERIFY(p.moyenne != nullptr);
            for (const QPointF& point : p.moyenne->points()) QCOMPARE(point.y(), somme / double(attendues.size()));
            QVERIFY(p.bande != nullptr);
        }
        const QString survol = p.texte_survol(0);
        QVERIFY2(survol.contains(m.cellule(1, 0).toString()) && survol.contains(NOMS[0]), qPrintable(survol));
    }

    // « Rapport du lot (PDF)… » : chaque ligne du PDF (N°, code, cellules) est celle du classeur.
    void rapport_pdf_egal_au_classeur() {
        Banc banc;
        banc.lancer_lot();
        PanneauLot& p = *enfant<PanneauLot>(banc.f(), "PanneauLot");
        Pilote r;
        r.fichier(banc.chemin("lot.pdf"));
        p.bouton_rapport->click();
        QVERIFY(r.fini());
        QCOMPARE(r.titres, QStringList({"Enregistrer le rapport du lot"}));
        const std::string texte = texte_pdf_mis_en_page(banc.chemin("lot.pdf").toStdString());
        const std::size_t debut = texte.find("Mesures par image"), fin = texte.find("Images en erreur");
        QVERIFY(debut != std::string::npos && fin != std::string::npos);
        const FeuilleLue m = banc.classeur();
        const std::vector<std::string> titres = m.textes(0);
        std::vector<std::vector<std::string>> lues(m.lignes.size() - 1);
        std::istringstream flux(texte.substr(debut, fin - debut));
        for (std::string ligne; std::getline(flux, ligne);) {
            std::istringstream mots(ligne);
            std::vector<std::string> mt;
            for (std::string w; mots >> w;) mt.push_back(w);
            for (std::size_t i = 0; mt.size() >= 2 && i < lues.size(); ++i)
                if (mt[0] == std::to_string(i + 1) && mt[1] == m.cellule(i + 1, 0).toString().toStdString())
                    lues[i].insert(lues[i].end(), mt.begin() + 2, mt.end());
        }
        for (std::size_t i = 0; i < lues.size(); ++i) {
            std::vector<double> attendues;
            for (std::size_t c = 1; c < titres.size(); ++c)
                if (titres[c] != "Erreur" && m.cellule(i + 1, c).isValid()) attendues.push_back(m.cellule(i + 1, c).toDouble());
            QCOMPARE(lues[i].size(), attendues.size());
            for (std::size_t k = 0; k < attendues.size(); ++k) QCOMPARE(std::stod(lues[i][k]), attendues[k]);
        }
        for (const QString& nom : NOMS) QVERIFY(texte.find(nom.left(5).toStdString()) == std::string::npos);
    }

    // La table de correspondance n'est écrite qu'après « Exporter… » dans sa boîte ; l'audit
    // note l'export par un code ; aucun journal ne nomme un fichier.
    void correspondance_apres_la_boite_seulement() {
        JournauxRetenus journaux;
        Banc banc;
        const QString audit = banc.chemin("audit.log");
        configurer_audit(audit);
        banc.lancer_lot();
        PanneauLot& p = *enfant<PanneauLot>(banc.f(), "PanneauLot");
        const QString csv = banc.chemin("table_dupont.csv");
        {
            Pilote r;
            r.bouton("Annuler");
            p.bouton_correspondance->click();
            QVERIFY(r.fini());
            QCOMPARE(r.titres, QStringList({"Table de correspondance"}));
        }
        QVERIFY(!QFileInfo::exists(csv));
        QVERIFY(!essai::actions_audit(audit).contains("export_correspondance"));
        {
            Pilote r;
            r.bouton("Exporter…").fichier(csv);
            p.bouton_correspondance->click();
            QVERIFY(r.fini());
            QCOMPARE(r.titres, QStringList({"Table de correspondance", "Enregistrer la table de correspondance"}));
        }
        const FeuilleLue m = banc.classeur();
        QStringList attendu = {"\xEF\xBB\xBF" "Code,Fichier"};
        for (int i = 0; i < NOMS.size(); ++i) attendu << m.cellule(std::size_t(i + 1), 0).toString() + "," + NOMS[i];
        QCOMPARE(QString::fromUtf8(lire_fichier(csv)), attendu.join("\r\n") + "\r\n");
        const QJsonObject ligne = essai::derniere_ligne(audit, "export_correspondance");
        QCOMPARE(ligne.value("lignes").toInt(), NOMS.size());
        QVERIFY(QRegularExpression("^IMG-[0-9A-F]{8}\\.csv$").match(ligne.value("fichier").toString()).hasMatch());
        configurer_audit();

        const QString tout = QString::fromStdString(journaux.tout()) + QString::fromUtf8(lire_fichier(audit));
        QVERIFY(!tout.isEmpty());
        for (const QString& mot : {QString("dupont"), QString("martin"), QString("durand"), QString("casse")})
            QVERIFY2(!tout.contains(mot, Qt::CaseInsensitive), qPrintable(mot + " dans :\n" + tout));
    }

    // Double-clic sur une ligne : l'image s'ouvre avec les réglages du lot, même changés depuis.
    void double_clic_ouvre_avec_les_reglages_du_lot() {
        Banc banc;
        AnalyseurMarquageApp& f = banc.f();
        ParamsUI reglages_lot = f.lire_parametres();
        reglages_lot.fils = reglages_lot.fils == 60 ? 61 : 60;
        f.appliquer_parametres(reglages_lot, false, true);
        banc.lancer_lot();
        ParamsUI autres = reglages_lot;
        autres.fils = reglages_lot.fils + 7;
        f.appliquer_parametres(autres, false, true);
        QCOMPARE(f.lire_parametres().fils, autres.fils);

        PanneauLot& p = *enfant<PanneauLot>(f, "PanneauLot");
        QVERIFY(essai::montrer_active(f));
        p.table->sortByColumn(0, Qt::DescendingOrder);  // la dernière ligne en haut
        const QModelIndex haut = p.tri->index(0, 1);
        QSignalSpy ouverture(&f, &AnalyseurMarquageApp::ouverture_image_terminee);
        QSignalSpy ligne(&p, &PanneauLot::ouvrir_ligne);
        QVERIFY(p.table->viewport()->isVisible());
        const QPoint point = p.table->visualRect(haut).center();
        QTest::mouseClick(p.table->viewport(), Qt::LeftButton, {}, point);
        QTest::mouseDClick(p.table->viewport(), Qt::LeftButton, {}, point);
        QCOMPARE(ligne.size(), 1);
        QCOMPARE(ligne.at(0).at(0).toInt(), NOMS.size() - 1);
        QTRY_COMPARE_WITH_TIMEOUT(ouverture.size(), 1, 60000);
        QCOMPARE(ouverture.at(0).at(0).toBool(), true);
        QCOMPARE(f.lire_parametres().fils, reglages_lot.fils);
        QCOMPARE(QString::fromStdString(f.image_ouverte().value_or("")), banc.classeur().cellule(NOMS.size(), 0).toString());
        QTRY_VERIFY_WITH_TIMEOUT(!f.session().en_cours() && !f.vues().empty(), 60000);
    }
};

QTEST_MAIN(TestFenetreLot)
#include "test_fenetre_lot.moc"
