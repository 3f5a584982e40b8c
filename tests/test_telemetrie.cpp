#include <QCoreApplication>

#include <gtest/gtest.h>

#include <mutex>

#include "base/journal.h"
#include "base/version.h"
#include "serveur_local.h"
#include "support/telemetrie.h"

using namespace dalvexor;

namespace {

// Clés qu'aucun événement envoyé ne doit porter, à quelque profondeur que ce soit.
bool contient_cle(const Valeur& v, const std::set<std::string>& cles) {
    if (v.est_objet())
        for (const Membre& m : v.objet())
            if (cles.count(m.cle) || contient_cle(m.valeur, cles)) return true;
    if (v.est_liste())
        for (const Valeur& e : v.liste())
            if (contient_cle(e, cles)) return true;
    return false;
}

std::vector<std::string> cles(const Valeur& objet) {
    std::vector<std::string> resultat;
    for (const Membre& m : objet.objet()) resultat.push_back(m.cle);
    return resultat;
}

class Telemetrie : public ::testing::Test {
protected:
    void SetUp() override {
        installer_sortie_journal([this](const EntreeJournal& e) {
            const std::lock_guard<std::mutex> garde(verrou);
            messages.push_back(e.message);
        });
    }
    void TearDown() override {
        configurer_sentry(false);
        installer_sortie_journal(nullptr);
    }
    std::size_t compter(const std::string& message) {
        const std::lock_guard<std::mutex> garde(verrou);
        return static_cast<std::size_t>(std::count(messages.begin(), messages.end(), message));
    }
    std::mutex verrou;
    std::vector<std::string> messages;
};

ErreurCapturee erreur_exemple() {
    ErreurCapturee e;
    e.type = "std::runtime_error";
    e.message = "lecture impossible de C:\\Users\\jean\\Documents\\coupe 3.png";
    e.pile = {"main dans /home/jean/dalvexor-build/dalvexor", "analyser(cv::Mat) dans /opt/dalvexor/bin/dalvexor"};
    return e;
}

}  // namespace

TEST(Dsn, Lecture) {
    const auto a = DsnSentry::lire("https://cle123@o1.ingest.sentry.io/4567");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->adresse_envoi.toString(), "https://o1.ingest.sentry.io/api/4567/store/");
    EXPECT_EQ(a->cle_publique, "cle123");
    EXPECT_EQ(a->entete_authentification().left(33), "Sentry sentry_version=7, sentry_c");
    EXPECT_TRUE(a->entete_authentification().endsWith(", sentry_key=cle123"));
    const auto b = DsnSentry::lire("http://pub:sec@127.0.0.1:9000/prefixe/7");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->adresse_envoi.toString(), "http://127.0.0.1:9000/prefixe/api/7/store/");
    EXPECT_TRUE(b->entete_authentification().endsWith("sentry_key=pub, sentry_secret=sec"));
    for (const char* mauvais : {"", "pas un dsn", "ftp://k@h/1", "https://hote/1", "https://k@hote/", "https://k@/1"})
        EXPECT_FALSE(DsnSentry::lire(mauvais)) << mauvais;
}

// En http://, rapports et clé passeraient en clair : seule l'adresse de bouclage est permise.
TEST(Dsn, EnClairSeulementEnBouclage) {
    struct Cas {
        const char* dsn;
        bool accepte;
    };
    for (const Cas& cas : {Cas{"http://k@o1.ingest.sentry.io/1", false}, Cas{"http://k@192.168.1.20:9000/1", false},
                           Cas{"HTTP://k@rapports.example.org/1", false}, Cas{"http://k@127.0.0.1:9000/1", true},
                           Cas{"http://k@127.8.9.10/1", true}, Cas{"http://k@[::1]:9000/1", true},
                           Cas{"http://k@LocalHost/1", true}, Cas{"https://k@rapports.example.org/1", true}}) {
        EXPECT_EQ(DsnSentry::lire(cas.dsn).has_value(), cas.accepte) << cas.dsn;
        EXPECT_EQ(DsnSentry::en_clair_refuse(cas.dsn), !cas.accepte) << cas.dsn;
    }
}

TEST(Evenement, NettoyageComplet) {
    const Valeur brut = lire_json(R"({
        "message": "ouvert /home/jean/etude/patient.tif par jean.dupont@chu.fr",
        "user": {"id": "jean"}, "server_name": "PC-JEAN", "breadcrumbs": {"values": [1]},
        "tags": {"poste": "PC-JEAN"}, "contexts": {"device": {"name": "PC"}},
        "exception": {"values": [{"type": "E", "value": "D:\\x\\y.png",
            "stacktrace": {"frames": [{"function": "f", "vars": {"chemin": "C:\\a"}}]}}]},
        "extra": {"a": 1}, "request": {}, "modules": {}, "env": {}, "cookies": "x", "n": 3, "ok": true})");
    const Valeur propre = nettoyer_evenement(brut);
    EXPECT_FALSE(contient_cle(propre, CLES_SUPPRIMEES));
    EXPECT_FALSE(propre.trouver("breadcrumbs"));
    EXPECT_EQ(propre.trouver("message")->texte(), "ouvert <chemin> par <email>");
    EXPECT_EQ(propre.trouver("exception")->trouver("values")->liste()[0].trouver("value")->texte(), "<chemin>");
    EXPECT_EQ(cles(*propre.trouver("tags")), std::vector<std::string>{"app_version"});
    EXPECT_EQ(cles(*propre.trouver("contexts")), (std::vector<std::string>{"runtime", "os"}));
    EXPECT_EQ(propre.trouver("contexts")->trouver("runtime")->trouver("name")->texte(), "Qt");
    EXPECT_EQ(propre.trouver("n")->entier(), 3);
    EXPECT_TRUE(propre.trouver("ok")->booleen());
    EXPECT_FALSE(nettoyer_breadcrumb(Valeur("x")));
}

TEST_F(Telemetrie, SansPointDeChute) {
    ASSERT_TRUE(SENTRY_DSN.isEmpty()) << "DALVEXOR_SENTRY_DSN ne doit pas être défini pour ce test";
    EXPECT_FALSE(disponible());
    EXPECT_FALSE(configurer_sentry(true));
    EXPECT_EQ(compter("Rapports d'erreur distants désactivés (DSN absent)"), 1u);
    EXPECT_FALSE(configurer_sentry(false, QString("http://k@127.0.0.1:1/1")));
    EXPECT_EQ(compter("Rapports d'erreur distants désactivés (pas de consentement)"), 1u);
    EXPECT_FALSE(configurer_sentry(true, QString("n'importe quoi")));
    EXPECT_FALSE(configurer_sentry(true, QString("http://k@rapports.example.org/1")));
    EXPECT_EQ(compter("Rapports d'erreur distants désactivés (DSN non chiffré refusé)"), 1u);
    EXPECT_FALSE(est_actif());
    EXPECT_NO_THROW(signaler_exception(erreur_exemple()));
}

TEST_F(Telemetrie, EnvoiNettoyeVersServeurLocal) {
    test::ServeurLocal serveur;
    const QString dsn = QString("http://clepublique@127.0.0.1:%1/42").arg(serveur.port());
    EXPECT_TRUE(configurer_sentry(true, dsn));
    EXPECT_TRUE(est_actif());
    EXPECT_TRUE(configurer_sentry(true, QString("http://autre@127.0.0.1:1/1")));  // déjà actif : inchangé
    EXPECT_EQ(compter("Rapports d'erreur distants activés (consentement de l'utilisateur)"), 1u);

    signaler_exception(erreur_exemple());
    ASSERT_TRUE(serveur.attendre(1));
    const test::RequeteRecue r = serveur.requetes()[0];
    EXPECT_EQ(r.ligne, "POST /api/42/store/ HTTP/1.1");
    EXPECT_TRUE(r.entete("X-Sentry-Auth").contains("sentry_key=clepublique"));
    EXPECT_FALSE(r.corps.contains("jean"));
    EXPECT_FALSE(r.corps.contains("Users"));
    EXPECT_FALSE(r.corps.contains("/home"));

    const Valeur evenement = lire_json(r.corps.toStdString());
    EXPECT_FALSE(contient_cle(evenement, CLES_SUPPRIMEES));
    EXPECT_FALSE(contient_cle(evenement, {"breadcrumbs"}));
    EXPECT_EQ(cles(*evenement.trouver("tags")), std::vector<std::string>{"app_version"});
    EXPECT_EQ(cles(*evenement.trouver("contexts")), (std::vector<std::string>{"runtime", "os"}));
    EXPECT_EQ(evenement.trouver("environment")->texte(), "production");
    EXPECT_EQ(evenement.trouver("release")->texte(), std::string("dalvexor@") + VERSION_APP);
    EXPECT_EQ(evenement.trouver("tags")->trouver("app_version")->texte(), std::string(VERSION_APP));
    const Valeur& exception = evenement.trouver("exception")->trouver("values")->liste()[0];
    EXPECT_EQ(exception.trouver("type")->texte(), "std::runtime_error");
    EXPECT_EQ(exception.trouver("value")->texte(), "lecture impossible de <chemin>");
    const auto& cadres = exception.trouver("stacktrace")->trouver("frames")->liste();
    ASSERT_EQ(cadres.size(), 2u);
    EXPECT_EQ(cadres[0].trouver("function")->texte(), "main dans <chemin>");
    EXPECT_EQ(cadres[1].trouver("function")->texte(), "analyser(cv::Mat) dans dalvexor/bin/dalvexor");

    // Consentement retiré : le client est fermé, plus rien ne part.
    EXPECT_FALSE(configurer_sentry(false));
    EXPECT_FALSE(est_actif());
    signaler_exception(erreur_exemple());
    EXPECT_TRUE(vider_rapports(100));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_EQ(serveur.requetes().size(), 1u);

    // Réactivé : un nouveau client envoie de nouveau.
    EXPECT_TRUE(configurer_sentry(true, dsn));
    signaler_exception(erreur_exemple());
    EXPECT_TRUE(serveur.attendre(2));
}

TEST_F(Telemetrie, ServeurInjoignableSansEffet) {
    test::ServeurLocal serveur;
    const quint16 port = serveur.port();
    EXPECT_TRUE(configurer_sentry(true, QString("http://k@127.0.0.1:%1/1").arg(port + 1 == 0 ? 1 : port + 1)));
    signaler_exception(erreur_exemple());
    EXPECT_TRUE(vider_rapports(10000));
    EXPECT_FALSE(configurer_sentry(false));
}

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
