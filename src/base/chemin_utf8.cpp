/*
 * Converts paths between std::filesystem::path, UTF-8 std::string and QString, and repairs text
 * that is not valid UTF-8. The plain conversions leave malformed bytes alone, whereas
 * chemin_affichable sends its result through nettoyer_utf8, which walks the text with _decoder and
 * substitutes what it rejects. Extracting a file name works on text alone and never consults the
 * file system.
 */
#include "base/chemin_utf8.h"

#include <QFile>

namespace dalvexor {

namespace {

// Longueur et valeur de la séquence UTF-8 qui commence en `debut`, ou 0 si elle est mal formée.
std::size_t _decoder(std::string_view texte, std::size_t debut, char32_t& point) {
    // The cast matters where char is signed: 0xC3 would otherwise be negative and miss the
    // comparisons below. The caller must pass `debut` inside the text.
    const auto octet = [&](std::size_t i) { return static_cast<unsigned char>(texte[i]); };
    const unsigned char premier = octet(debut);
    if (premier < 0x80) {
        point = premier;
        return 1;
    }
    std::size_t longueur = 0;
    char32_t minimum = 0;
    // 0xC0 and 0xC1 could only start overlong forms, and bytes above 0xF4 only values past
    // U+10FFFF, so neither is accepted as a first byte. For C3 A9, 0xC3 leaves 3, then (3 << 6) |
    // 0x29 gives 0xE9, "é".
    if (premier >= 0xC2 && premier <= 0xDF) {
        longueur = 2;
        minimum = 0x80;
        point = premier & 0x1Fu;
    } else if (premier >= 0xE0 && premier <= 0xEF) {
        longueur = 3;
        minimum = 0x800;
        point = premier & 0x0Fu;
    } else if (premier >= 0xF0 && premier <= 0xF4) {
        longueur = 4;
        minimum = 0x10000;
        point = premier & 0x07u;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused here, before the loop reads beyond it.
    if (debut + longueur > texte.size()) return 0;
    for (std::size_t i = 1; i < longueur; ++i) {
        if ((octet(debut + i) & 0xC0u) != 0x80u) return 0;
        point = (point << 6) | (octet(debut + i) & 0x3Fu);
    }
    // Well-shaped bytes can still be invalid: E0 80 80 decodes to 0, below the 0x800 minimum for
    // three bytes, and ED A0 80 gives the surrogate U+D800.
    if (point < minimum || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
    return longueur;
}

}  // namespace

std::string chemin_vers_utf8(const std::filesystem::path& chemin) {
    const std::u8string texte = chemin.u8string();
    return std::string(texte.begin(), texte.end());
}

std::filesystem::path chemin_depuis_utf8(std::string_view texte) {
    return std::filesystem::path(std::u8string(texte.begin(), texte.end()));
}

std::string chemin_affichable(const std::filesystem::path& chemin) {
    try {
        return nettoyer_utf8(chemin_vers_utf8(chemin));
    } catch (const std::exception&) {
        // Chemin Windows que la conversion refuse (moitié de paire isolée).
        return std::string(CARACTERE_REMPLACEMENT);
    }
}

std::string nettoyer_utf8(std::string_view texte, bool (*accepte)(char32_t)) {
    std::string propre;
    propre.reserve(texte.size());
    for (std::size_t i = 0; i < texte.size();) {
        char32_t point = 0;
        const std::size_t longueur = _decoder(texte, i, point);
        if (longueur == 0) {
            propre += CARACTERE_REMPLACEMENT;
            // Moving one byte, not the announced length, keeps a valid character that follows: E2
            // 82 41 becomes two replacements, then "A".
            ++i;
            continue;
        }
        if (accepte != nullptr && !accepte(point)) {
            propre += CARACTERE_REMPLACEMENT;
        } else {
            propre.append(texte.substr(i, longueur));
        }
        i += longueur;
    }
    return propre;
}

QString chemin_vers_qstring(const std::filesystem::path& chemin) {
#ifdef _WIN32
    return QString::fromStdWString(chemin.native());
#else
    // Un nom qui n'est pas de l'UTF-8 valide est remplacé caractère par caractère, sans lever.
    return QFile::decodeName(QByteArray::fromStdString(chemin.native()));
#endif
}

std::filesystem::path chemin_depuis_qstring(const QString& chemin) {
#ifdef _WIN32
    return std::filesystem::path(chemin.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(chemin).toStdString());
#endif
}

std::string nom_sans_dossier(std::string_view chemin) {
    const std::size_t separateur = chemin.find_last_of("/\\");
    if (separateur != std::string_view::npos) chemin.remove_prefix(separateur + 1);
    const auto lettre = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    // Tested after the folders are removed, so "C:photo.png", which has no separator, still
    // becomes "photo.png".
    if (chemin.size() >= 2 && chemin[1] == ':' && lettre(chemin[0])) chemin.remove_prefix(2);
    return std::string(chemin);
}

QString nom_sans_dossier(const QString& chemin) {
    // Named variable because the view passed below must not outlive its text.
    const std::string texte = chemin.toStdString();
    return QString::fromStdString(nom_sans_dossier(std::string_view(texte)));
}

}  // namespace dalvexor
