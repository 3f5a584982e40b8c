// Instantanés, libellés des étapes et commandes d'annulation.
#include <gtest/gtest.h>

#include <QUndoStack>

#include "ui/historique.h"

using namespace dalvexor;

namespace {

// The arguments come in width, height order while cv::Mat wants rows first, so masque(20, 10)
// gives 10 rows of 20 columns. Each call allocates a new matrix: two calls with the same arguments
// give different pointers to equal pixels.
MasquePartage masque(int largeur, int hauteur, unsigned char valeur = 255) {
    return std::make_shared<const cv::Mat>(hauteur, largeur, CV_8UC1, cv::Scalar(valeur));
}

// The default argument is evaluated at each call, so two calls give equal states that do not share
// their mask. Tests that need a shared mask copy one state instead.
Etat etat_de_base(MasquePartage m = masque(20, 10)) {
    Etat e;
    e.masque_exclusion = std::move(m);
    return e;
}

// Fenêtre factice : retient ce qu'on lui demande de montrer.
struct FenetreFactice : EtatRestaurable {
    // The size counts the calls to restaurer_etat, and back() is the state shown last.
    std::vector<Etat> montres;
    void restaurer_etat(const Etat& etat) override { montres.push_back(etat); }
};

TEST(MasquesDifferents, IdentiteTailleEtPixels) {
    const MasquePartage a = masque(20, 10);
    EXPECT_FALSE(_masques_differents(a, a));
    EXPECT_FALSE(_masques_differents(nullptr, nullptr));
    EXPECT_TRUE(_masques_differents(a, nullptr));
    EXPECT_TRUE(_masques_differents(nullptr, a));
    // Both masks hold 200 pixels; only the dimensions are swapped, so comparing totals would not
    // tell them apart.
    EXPECT_TRUE(_masques_differents(a, masque(10, 20)));
    EXPECT_FALSE(_masques_differents(a, masque(20, 10)));  // autre objet, mêmes pixels

    cv::Mat gomme(10, 20, CV_8UC1, cv::Scalar(255));
    // One pixel is cleared, the last one (row 9, column 19), so a comparison that stops before the
    // end of the matrix would miss it.
    gomme.at<unsigned char>(9, 19) = 0;
    EXPECT_TRUE(_masques_differents(a, std::make_shared<const cv::Mat>(gomme)));
}

TEST(MasquesDifferents, LeMemeObjetNeLitPasLesPixels) {
    // Une matrice sans données lisibles comparée à elle-même : seule l'identité peut répondre.
    auto bizarre = std::make_shared<cv::Mat>(10, 20, CV_8UC1, cv::Scalar(0));
    // Both pointers share one matrix, so the change made through bizarre on the next line is also
    // seen through partage.
    const MasquePartage partage = bizarre;
    bizarre->data = nullptr;  // toute lecture de pixel planterait
    EXPECT_FALSE(_masques_differents(partage, partage));
    // datastart was left untouched and still gives the original address. The matrix is coherent
    // again before the shared pointers release it.
    bizarre->data = const_cast<uchar*>(bizarre->datastart);
}

TEST(EtatsEgaux, ChaqueEntreeCompte) {
    const Etat a = etat_de_base();
    Etat b = a;
    EXPECT_TRUE(etats_egaux(a, b));
    b.centre_manuel = cv::Point(3, 4);
    EXPECT_FALSE(etats_egaux(a, b));
    // Going back to a before each change ensures that the next inequality comes from a single
    // field.
    b = a;
    b.parametres.fils = 46;
    EXPECT_FALSE(etats_egaux(a, b));
    b = a;
    b.echelle.reelle_ref = 1.0000001;
    EXPECT_FALSE(etats_egaux(a, b));
    b = a;
    b.echelle.unite = "µm";
    EXPECT_FALSE(etats_egaux(a, b));
    b = a;
    b.masque_exclusion = masque(20, 10, 0);
    EXPECT_FALSE(etats_egaux(a, b));
}

TEST(DecrireDifference, LibellesDesEtapes) {
    const Etat avant = etat_de_base();
    struct Cas {
        const char* nom;
        // Each case alters its own copy of avant, so the order of the cases has no effect.
        std::function<void(Etat&)> modifier;
        const char* attendu;
    };
    const std::vector<Cas> cas = {
        {"rien", [](Etat&) {}, "Modification"},
        {"gomme", [](Etat& e) { e.masque_exclusion = masque(20, 10, 0); }, "Gomme"},
        {"centre placé", [](Etat& e) { e.centre_manuel = cv::Point(5, 5); }, "Placement du centre"},
        {"contraste", [](Etat& e) { e.parametres.contraste = 150; }, "Réglage « Contraste »"},
        {"égalisation", [](Etat& e) { e.parametres.egalisation = true; }, "Réglage « Égalisation »"},
        {"extrémités", [](Etat& e) { e.parametres.ext_connexion = 5; }, "Réglage « Micro-cassures »"},
        {"profil de trois valeurs",
         [](Etat& e) {
             // Several changes inside the settings get the plural label of that group. Changes
             // spread over different groups, as in the last two cases of the table, get
             // "Modifications multiples".
             e.parametres.fils = 60;
             e.parametres.flou = 7;
             e.parametres.ext_active = true;
         },
         "Réglages multiples"},
        {"échelle", [](Etat& e) { e.echelle = {10.0, 2.0, "µm"}; }, "Changement d'échelle"},
        {"échelle et contraste",
         [](Etat& e) {
             // With a second group changed, the lone setting no longer gives its name to the step.
             e.echelle.unite = "mm";
             e.parametres.contraste = 120;
         },
         "Modifications multiples"},
        {"gomme et centre",
         [](Etat& e) {
             // Going from a mask to no mask counts as a mask change, here combined with the
             // centre.
             e.masque_exclusion = nullptr;
             e.centre_manuel = cv::Point(1, 1);
         },
         "Modifications multiples"},
    };
    for (const Cas& c : cas) {
        Etat apres = avant;
        c.modifier(apres);
        EXPECT_EQ(decrire_difference(avant, apres).toStdString(), c.attendu) << c.nom;
    }

    // Direction matters: gaining a centre is "Placement du centre", while losing it, tested here
    // by swapping the arguments, is "Centre automatique".
    Etat place = avant;
    place.centre_manuel = cv::Point(5, 5);
    EXPECT_EQ(decrire_difference(place, avant).toStdString(), "Centre automatique");
}

TEST(Etiquettes, TreizeClesDansLOrdreCanonique) {
    // ASSERT stops the test here if the sizes differ, since the loop indexes both tables with the
    // same i.
    ASSERT_EQ(ETIQUETTES_PARAMETRES.size(), CLES_PARAMETRES.size());
    for (std::size_t i = 0; i < CLES_PARAMETRES.size(); ++i) {
        EXPECT_EQ(ETIQUETTES_PARAMETRES[i].first, CLES_PARAMETRES[i]);
    }
}

// Un seul réglage changé : l'étape nomme le libellé de la table, quelle que soit la clé.
TEST(Etiquettes, UnReglageChangeNommeSonLibelle) {
    const Etat avant = etat_de_base();
    for (const DescripteurParametre& d : PARAMETRES) {
        Etat apres = avant;
        if (d.genre == GenreParametre::Booleen) {
            apres.parametres.*d.booleen = !(avant.parametres.*d.booleen);
        } else {
            // This relies on the default differing from the maximum. If they were equal, nothing
            // would change and the label would be the plain "Modification".
            apres.parametres.*d.entier = d.maximum;
        }
        const std::string attendu = "Réglage « " + std::string(d.libelle) + " »";
        EXPECT_EQ(decrire_difference(avant, apres).toStdString(), attendu) << d.cle;
    }
    // The loop takes its expected text from PARAMETRES; this line pins one label to a literal.
    EXPECT_EQ(ETIQUETTES_PARAMETRES[3].second, "Anti-bruit");
}

// Ce que fait la fenêtre à chaque validation : une étape seulement si l'état a changé.
void valider(QUndoStack& pile, FenetreFactice& fenetre, Etat& dernier, const Etat& courant) {
    // The order matters: compare, push, then move dernier forward. Updating dernier earlier would
    // make the command's old and new states identical.
    if (etats_egaux(dernier, courant)) return;
    // The stack takes ownership of the command and calls its redo() at once, during push.
    pile.push(new CommandeEtat(fenetre, dernier, courant, decrire_difference(dernier, courant)));
    dernier = courant;
}

TEST(CommandeEtat, PushNeChangeRienPuisUndoRedoRestaurent) {
    // Declared before the stack, the window is destroyed after it and so outlives the commands
    // that refer to it.
    FenetreFactice fenetre;
    QUndoStack pile;
    Etat dernier = etat_de_base();
    Etat courant = dernier;
    courant.masque_exclusion = masque(20, 10, 0);
    courant.centre_manuel = cv::Point(2, 3);
    courant.parametres.tulipe = 30;
    courant.echelle = {4.0, 1.0, "µm"};

    valider(pile, fenetre, dernier, courant);
    // push has already run redo() once, yet the window received nothing: the first redo must not
    // restore a state that is already on screen.
    EXPECT_TRUE(fenetre.montres.empty());
    EXPECT_EQ(pile.count(), 1);
    EXPECT_EQ(pile.undoText().toStdString(), "Modifications multiples");

    // Rebuilt from scratch because valider has overwritten dernier with courant. Its mask is
    // another object, so the check below depends on pixel equality.
    const Etat avant_modification = etat_de_base();
    pile.undo();
    ASSERT_EQ(fenetre.montres.size(), 1u);
    EXPECT_TRUE(etats_egaux(fenetre.montres.back(), avant_modification));
    EXPECT_FALSE(fenetre.montres.back().centre_manuel.has_value());

    pile.redo();
    ASSERT_EQ(fenetre.montres.size(), 2u);
    // Comparing shared pointers compares addresses, so a cloned mask would fail even with the same
    // pixels.
    EXPECT_EQ(fenetre.montres.back().masque_exclusion, courant.masque_exclusion);  // même copie partagée
    EXPECT_EQ(fenetre.montres.back().centre_manuel, cv::Point(2, 3));
    EXPECT_EQ(fenetre.montres.back().parametres.tulipe, 30);
    // The outer parentheses keep the preprocessor from splitting the macro arguments at the commas
    // inside the braces.
    EXPECT_EQ(fenetre.montres.back().echelle, (Echelle{4.0, 1.0, "µm"}));
}

TEST(CommandeEtat, UnEtatEgalNAjouteAucuneEtape) {
    FenetreFactice fenetre;
    QUndoStack pile;
    Etat dernier = etat_de_base();
    Etat courant = dernier;
    courant.masque_exclusion = masque(20, 10);  // autre copie, mêmes pixels
    valider(pile, fenetre, dernier, courant);
    EXPECT_EQ(pile.count(), 0);
}

TEST(CommandeEtat, AvecLaLimiteDeVingtSeulesLesVingtDernieresSAnnulent) {
    FenetreFactice fenetre;
    QUndoStack pile;
    // Qt accepts a limit only while the stack is empty, so it is set before the first push.
    pile.setUndoLimit(20);
    Etat dernier = etat_de_base();
    for (int i = 1; i <= 21; ++i) {
        Etat courant = dernier;
        // fils takes the values 46 to 66, one step per value, which makes 21 pushes for 20 places.
        courant.parametres.fils = 45 + i;
        valider(pile, fenetre, dernier, courant);
    }
    int annulations = 0;
    while (pile.canUndo()) {
        pile.undo();
        ++annulations;
    }
    EXPECT_EQ(annulations, 20);
    // The first push, which led to 46, was dropped. The last undo therefore reverts the second
    // one, from 47 to 46.
    EXPECT_EQ(fenetre.montres.back().parametres.fils, 46);  // l'état d'avant la première étape est perdu
}

}  // namespace
