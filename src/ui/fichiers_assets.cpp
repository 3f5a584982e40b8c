#include "ui/fichiers_assets.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

#include <opencv2/imgproc.hpp>

namespace dalvexor {

QString chercher_racine_ressources(const QString& dossier_programme) {
    const QDir programme(dossier_programme);
    QStringList candidats = {programme.absolutePath(), programme.absoluteFilePath("../share/dalvexor")};
#ifdef DALVEXOR_RACINE_SOURCES
    candidats << QStringLiteral(DALVEXOR_RACINE_SOURCES);
#endif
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

QImage tableau_vers_qimage_ecran(const cv::Mat& tableau) {
    if (tableau.empty() || tableau.dims != 2 || tableau.depth() != CV_8U) return {};
    int conversion = 0;
    switch (tableau.channels()) {
        case 1: conversion = cv::COLOR_GRAY2BGRA; break;
        case 3: conversion = cv::COLOR_RGB2BGRA; break;  // RGB32 : octets B, G, R, A en mémoire
        default: return {};
    }
    QImage ecran(tableau.cols, tableau.rows, QImage::Format_RGB32);
    if (ecran.isNull()) return {};
    cv::Mat cible(ecran.height(), ecran.width(), CV_8UC4, ecran.bits(), std::size_t(ecran.bytesPerLine()));
    cv::cvtColor(tableau, cible, conversion);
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
