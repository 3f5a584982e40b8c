#include "ui/fichiers_assets.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>
#include <memory>
#include <new>

#include <opencv2/imgproc.hpp>

#include "moteur/images_vierges.h"

namespace dalvexor {

QString chercher_racine_ressources(const QString& dossier_programme) {
    const QDir programme(dossier_programme);
    const QStringList candidats = {programme.absolutePath(), programme.absoluteFilePath("../share/dalvexor")};
    for (const QString& candidat : candidats)
        if (QFileInfo(QDir(candidat).filePath("assets")).isDir()) return QDir::cleanPath(candidat);
    return programme.absolutePath();
}

QString racine_ressources() {
    const QString dossier = QCoreApplication::instance() != nullptr ? QCoreApplication::applicationDirPath()
                                                                    : QDir::currentPath();
    return chercher_racine_ressources(dossier);
}

QString chemin_ressource(const QString& nom) { return QDir(racine_ressources()).filePath(nom); }

QImage tableau_vers_qimage(const cv::Mat& tableau) {
    if (tableau.empty() || tableau.dims != 2 || tableau.depth() != CV_8U) return {};
    QImage::Format format;
    switch (tableau.channels()) {
        case 1: format = QImage::Format_Grayscale8; break;
        case 3: format = QImage::Format_RGB888; break;
        default: return {};
    }
    const cv::Mat continu = tableau.isContinuous() ? tableau : tableau.clone();
    const QImage vue(continu.data, continu.cols, continu.rows, qsizetype(continu.step[0]), format);
    return vue.copy();  // l'image rendue ne référence plus la matrice
}

namespace {

void liberer_pixels(void* matrice) { delete static_cast<cv::Mat*>(matrice); }

// Image RGB32 dont les pixels sont ceux d'une image vierge d'OpenCV (grandes pages sous
// Linux), gardée vivante par l'image Qt ; nulle si la mémoire manque.
QImage image_ecran_neuve(int largeur, int hauteur) {
    try {
        auto pixels = std::make_unique<cv::Mat>(image_vierge(cv::Size(largeur, hauteur), CV_8UC4));
        QImage image(pixels->data, largeur, hauteur, qsizetype(pixels->step), QImage::Format_RGB32, liberer_pixels,
                     pixels.get());
        if (!image.isNull()) pixels.release();  // rendue par liberer_pixels
        return image;
    } catch (const cv::Exception&) {
        return {};
    } catch (const std::bad_alloc&) {
        return {};
    }
}

}  // namespace

bool convertir_pour_ecran(const cv::Mat& tableau, QImage& tampon) {
    int conversion = 0;
    const bool accepte = !tableau.empty() && tableau.dims == 2 && tableau.depth() == CV_8U;
    if (accepte && tableau.channels() == 1) conversion = cv::COLOR_GRAY2BGRA;
    if (accepte && tableau.channels() == 3) conversion = cv::COLOR_RGB2BGRA;  // RGB32 : octets B, G, R, A
    if (conversion == 0) {
        tampon = QImage();
        return false;
    }
    const bool reutilisable = tampon.format() == QImage::Format_RGB32 && tampon.width() == tableau.cols &&
                              tampon.height() == tableau.rows && tampon.isDetached();
    if (!reutilisable) {
        tampon = QImage();  // l'ancien tampon est rendu avant d'en demander un neuf
        tampon = image_ecran_neuve(tableau.cols, tableau.rows);
        if (tampon.isNull()) return false;
    }
    cv::Mat cible(tampon.height(), tampon.width(), CV_8UC4, tampon.bits(), std::size_t(tampon.bytesPerLine()));
    cv::cvtColor(tableau, cible, conversion);
    return true;
}

QImage tableau_vers_qimage_ecran(const cv::Mat& tableau) {
    QImage ecran;
    convertir_pour_ecran(tableau, ecran);
    return ecran;
}

QPixmap charger_logo(int hauteur) {
    const QImage logo(chemin_ressource("assets/logo.png"));
    if (logo.isNull() || hauteur <= 0) return {};
    const QScreen* ecran = QGuiApplication::primaryScreen();
    const double ratio = ecran != nullptr ? ecran->devicePixelRatio() : 1.0;
    const int physique = int(std::nearbyint(hauteur * ratio));
    QPixmap pixmap = QPixmap::fromImage(logo.scaledToHeight(physique, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

}  // namespace dalvexor
