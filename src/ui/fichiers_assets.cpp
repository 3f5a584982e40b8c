/*
 * Locates the resource folder on disk and turns OpenCV matrices into Qt images. The resource root
 * is worked out again at each request, and the logo is read through that same path. Both matrix
 * conversions rest on one format check: the copying one deep-copies the result of the sharing one,
 * so they refuse the same inputs.
 */
#include "ui/fichiers_assets.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>
#include <memory>
#include <optional>


namespace dalvexor {

QString chercher_racine_ressources(const QString& dossier_programme) {
    const QDir programme(dossier_programme);
    const QStringList candidats = {programme.absolutePath(), programme.absoluteFilePath("../share/dalvexor")};
    // cleanPath folds the "..": from /opt/app/bin, the second candidate comes back as
    // /opt/app/share/dalvexor.
    for (const QString& candidat : candidats)
        if (QFileInfo(QDir(candidat).filePath("assets")).isDir()) return QDir::cleanPath(candidat);
    return programme.absolutePath();
}

QString racine_ressources() {
    // applicationDirPath needs an application object; without one, the search starts from the
    // current folder.
    const QString dossier = QCoreApplication::instance() != nullptr ? QCoreApplication::applicationDirPath()
                                                                    : QDir::currentPath();
    return chercher_racine_ressources(dossier);
}

QString chemin_ressource(const QString& nom) { return QDir(racine_ressources()).filePath(nom); }

namespace {

// Format Qt d'une matrice 8 bits à deux dimensions, gris ou rouge-vert-bleu ; rien sinon.
std::optional<QImage::Format> format_qt(const cv::Mat& tableau) {
    if (tableau.empty() || tableau.dims != 2 || tableau.depth() != CV_8U) return std::nullopt;
    if (tableau.channels() == 1) return QImage::Format_Grayscale8;
    if (tableau.channels() == 3) return QImage::Format_RGB888;
    return std::nullopt;
}

void liberer_matrice(void* matrice) { delete static_cast<cv::Mat*>(matrice); }

}  // namespace

QImage tableau_vers_qimage(const cv::Mat& tableau) {
    const QImage partagee = tableau_vers_qimage_partagee(tableau);
    return partagee.copy();  // l'image rendue ne référence plus la matrice
}

QImage tableau_vers_qimage_partagee(const cv::Mat& tableau) {
    const std::optional<QImage::Format> format = format_qt(tableau);
    if (!format) return {};
    // This new header adds a reference to the matrix's counted pixels, so they survive the
    // caller's own header.
    auto gardee = std::make_unique<cv::Mat>(tableau);
    const uchar* pixels = gardee->data;
    // The row step is passed because rows may be wider than the image: a 10-column colour region
    // cut from a 100-column matrix uses 30 bytes per row but advances by 300.
    const QImage image(pixels, gardee->cols, gardee->rows, qsizetype(gardee->step[0]), *format, liberer_matrice,
                       gardee.get());
    // A null image has taken charge of nothing, so the unique_ptr keeps the header and frees it on
    // return.
    if (!image.isNull()) gardee.release();  // rendue par liberer_matrice avec la dernière copie de l'image
    return image;
}

QPixmap charger_logo(int hauteur) {
    const QImage logo(chemin_ressource("assets/logo.png"));
    if (logo.isNull() || hauteur <= 0) return {};
    const QScreen* ecran = QGuiApplication::primaryScreen();
    const double ratio = ecran != nullptr ? ecran->devicePixelRatio() : 1.0;
    // At ratio 1.5, a height of 24 is scaled to 36 pixels, then shown as 24 logical ones once the
    // ratio is set.
    const int physique = int(std::nearbyint(hauteur * ratio));
    QPixmap pixmap = QPixmap::fromImage(logo.scaledToHeight(physique, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

}  // namespace dalvexor
