#pragma once
// Workers pour les essais de la fenêtre et de la session. Le worker d'analyse ne fait
// aucune vraie passe.
// Il annonce une étape à la fraction voulue, attend que sa porte s'ouvre (ou qu'on lui
// demande de s'arrêter : AnalyseAnnulee), puis rend des vues minuscules et des mesures
// tirées de l'image : « % Marquage » = largeur ÷ 4, aires 1000 et 250 px, 5 pétales,
// et avec les extrémités trois vues de plus et 4 bouts à 150.0 px ; des mesures données à
// la fabrique remplacent celles-là.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "moteur/worker.h"
#include "ui/session_analyse.h"

namespace essai {

// Porte partagée par les workers d'un essai ; fermée au départ.
struct Porte {
    std::mutex verrou;
    std::condition_variable signal;
    bool ouverte = false;

    void ouvrir() {
        {
            const std::lock_guard<std::mutex> g(verrou);
            ouverte = true;
        }
        signal.notify_all();
    }
    void fermer() {
        const std::lock_guard<std::mutex> g(verrou);
        ouverte = false;
    }
};

// Ce que chaque passe a reçu, dans l'ordre de création des workers.
struct Passe {
    dalvexor::Params params;
    std::optional<dalvexor::Params> dp;
    int largeur = 0;
};

class WorkerEssai : public dalvexor::AnalyseWorker {
public:
    WorkerEssai(const dalvexor::EntreePasse& entree, std::optional<dalvexor::Params> dp,
                std::shared_ptr<dalvexor::Cache> cache, std::shared_ptr<Porte> porte, double fraction,
                bool echouer = false, std::optional<dalvexor::Valeur> mesures = std::nullopt)
        : AnalyseWorker(entree.image, entree.masque, entree.params, std::move(dp), std::move(cache), entree.centre,
                        entree.nom_image),
          image_(entree.image), params_(entree.params), porte_(std::move(porte)), fraction_(fraction),
          echouer_(echouer), mesures_(std::move(mesures)) {}

protected:
    dalvexor::ResultatAnalyse executer_passe(const dalvexor::SuiviProgression& suivi,
                                             const dalvexor::TestAnnulation& annule) override {
        suivi("Filtrage…", fraction_);
        {
            std::unique_lock<std::mutex> g(porte_->verrou);
            while (!porte_->ouverte) {
                if (annule()) throw dalvexor::AnalyseAnnulee();
                porte_->signal.wait_for(g, std::chrono::milliseconds(2));
            }
        }
        if (annule()) throw dalvexor::AnalyseAnnulee();
        if (echouer_) throw std::runtime_error("panne d'essai");
        dalvexor::ResultatAnalyse r;
        std::vector<dalvexor::Vue> vues;
        vues.push_back({"Rendu Final Complet", cv::Mat(image_.size(), CV_8UC3, cv::Scalar(0, 200, 0))});
        vues.push_back({"1a. Originale (Couleur)", cv::Mat(image_.size(), CV_8UC3, cv::Scalar(200, 0, 0))});
        vues.push_back({"Masque Tissu", cv::Mat(image_.size(), CV_8UC1, cv::Scalar(255))});
        r.mesures = dalvexor::Valeur::objet_vide();
        r.mesures.definir("Aire Forme (px)", 1000);
        r.mesures.definir("Aire Marquage (px)", 250);
        r.mesures.definir("% Marquage", image_.cols / 4.0);
        r.mesures.definir("Pétales", 5);
        if (mesures_) r.mesures = *mesures_;
        if (params_.ext_active) {
            for (const char* nom : {"Squelette", "Extrémités", "Extrémités sur image"})
                vues.push_back({nom, cv::Mat(image_.size(), CV_8UC1, cv::Scalar(128))});
            r.mesures.definir("Nb Extrémités", 4);
            r.mesures.definir("Longueur Moyenne", 150.0);
        }
        r.vues = std::move(vues);
        return r;
    }

private:
    cv::Mat image_;
    dalvexor::Params params_;
    std::shared_ptr<Porte> porte_;
    double fraction_;
    bool echouer_;
    std::optional<dalvexor::Valeur> mesures_;
};

// Fabrique qui note chaque passe et crée des WorkerEssai derrière la porte donnée.
struct Fabrique {
    std::shared_ptr<Porte> porte = std::make_shared<Porte>();
    std::shared_ptr<std::vector<Passe>> passes = std::make_shared<std::vector<Passe>>();
    double fraction = 0.5;
    bool echouer = false;  // les passes suivantes lèvent une erreur ordinaire
    std::optional<dalvexor::Valeur> mesures;  // rendues par les passes suivantes au lieu de celles de l'image

    dalvexor::FabriqueWorker fonction() {
        // La porte et la fraction sont lues à chaque création : un essai peut les changer.
        return [this](const dalvexor::EntreePasse& entree, std::optional<dalvexor::Params> dp,
                      std::shared_ptr<dalvexor::Cache> cache) {
            passes->push_back({entree.params, dp, entree.image.cols});
            return new WorkerEssai(entree, std::move(dp), std::move(cache), porte, fraction, echouer, mesures);
        };
    }
};

// Lecture d'image d'essai : attend que sa porte s'ouvre (ou qu'on lui demande de s'arrêter),
// puis lit vraiment le fichier ; avec une porte d'empreinte, l'empreinte attend aussi la sienne.
class ChargementEssai : public dalvexor::ChargementWorker {
public:
    ChargementEssai(const std::filesystem::path& chemin, std::shared_ptr<Porte> porte,
                    std::shared_ptr<Porte> porte_empreinte = nullptr)
        : ChargementWorker(chemin), porte_(std::move(porte)), porte_empreinte_(std::move(porte_empreinte)) {}

protected:
    dalvexor::ImageChargee charger() override {
        attendre(*porte_);
        return ChargementWorker::charger();
    }
    std::string calculer_empreinte() override {
        if (porte_empreinte_) attendre(*porte_empreinte_);
        return ChargementWorker::calculer_empreinte();
    }

private:
    void attendre(Porte& porte) {
        std::unique_lock<std::mutex> g(porte.verrou);
        while (!porte.ouverte && !isInterruptionRequested()) porte.signal.wait_for(g, std::chrono::milliseconds(2));
    }

    std::shared_ptr<Porte> porte_;
    std::shared_ptr<Porte> porte_empreinte_;
};

// Les lectures d'image que la session démarre désormais attendent derrière la porte rendue.
inline std::shared_ptr<Porte> retenir_lectures(dalvexor::SessionAnalyse& session) {
    auto porte = std::make_shared<Porte>();
    session.definir_fabrique_chargement(
        [porte](const std::filesystem::path& chemin) { return new ChargementEssai(chemin, porte); });
    return porte;
}

// Plus aucune lecture d'image ni de projet ne vit : chaque worker fini est détruit.
inline bool lectures_finies(dalvexor::SessionAnalyse& session) {
    return session.findChildren<dalvexor::ChargementWorker*>().isEmpty() &&
           session.findChildren<dalvexor::ProjetWorker*>().isEmpty();
}

}  // namespace essai
