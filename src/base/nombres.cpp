#include "base/nombres.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#ifdef _WIN32
#include <clocale>
#endif

namespace dalvexor {

namespace {

// Assez pour 309 chiffres entiers, le signe, le point et DECIMALES_MAX décimales.
constexpr std::size_t TAILLE_TAMPON = 400;

bool est_chiffre(char c) { return c >= '0' && c <= '9'; }

// Pour un nombre hors des limites du double : vrai s'il est trop grand, faux s'il
// est trop proche de zéro. Compare l'exposant décimal de son premier chiffre non nul à 0.
bool _depasse(std::string_view texte) {
    std::size_t i = (!texte.empty() && texte[0] == '-') ? 1 : 0;
    long long position = 0;  // exposant décimal du premier chiffre non nul
    bool non_nul = false;
    bool apres_point = false;
    for (; i < texte.size() && (est_chiffre(texte[i]) || texte[i] == '.'); ++i) {
        if (texte[i] == '.') {
            apres_point = true;
        } else if (non_nul) {
            if (!apres_point) ++position;
        } else if (texte[i] != '0') {
            non_nul = true;
            if (apres_point) --position;  // « 0.00x » : premier chiffre à 10^-3
        } else if (apres_point) {
            --position;
        }
    }
    long long exposant = 0;
    if (i < texte.size() && (texte[i] == 'e' || texte[i] == 'E')) {
        ++i;
        const bool negatif = i < texte.size() && texte[i] == '-';
        if (i < texte.size() && (texte[i] == '-' || texte[i] == '+')) ++i;
        const auto r = std::from_chars(texte.data() + i, texte.data() + texte.size(), exposant);
        if (r.ec == std::errc::result_out_of_range) return !negatif;
        if (negatif) exposant = -exposant;
    }
    return position + exposant > 0;
}

}  // namespace

std::string ecrire_fixe(double x, int decimales) {
    char tampon[TAILLE_TAMPON];
    const auto r = std::to_chars(tampon, tampon + sizeof tampon, x, std::chars_format::fixed,
                                 std::clamp(decimales, 0, DECIMALES_MAX));
    std::string texte(tampon, r.ptr);
    if (std::isfinite(x) && texte[0] == '-' && texte.find_first_not_of("-0.") == std::string::npos) texte.erase(0, 1);
    return texte;
}

std::string grouper_milliers(std::string_view nombre) {
    const std::size_t debut = (!nombre.empty() && (nombre[0] == '-' || nombre[0] == '+')) ? 1 : 0;
    std::size_t fin = debut;
    while (fin < nombre.size() && est_chiffre(nombre[fin])) ++fin;
    std::string groupe(nombre.substr(0, debut));
    for (std::size_t i = debut; i < fin; ++i) {
        if (i > debut && (fin - i) % 3 == 0) groupe += ' ';
        groupe += nombre[i];
    }
    groupe += nombre.substr(fin);
    return groupe;
}

std::string ecrire_decimal_francais(double x, int decimales_max) {
    std::string texte = ecrire_fixe(x, decimales_max);
    const std::size_t point = texte.find('.');
    if (point == std::string::npos) return texte;
    while (texte.back() == '0') texte.pop_back();
    if (texte.back() == '.') texte.pop_back();
    else texte[point] = ',';
    return texte == "-0" ? "0" : texte;
}

std::string ecrire_fixe_groupe(double x, int decimales) { return grouper_milliers(ecrire_fixe(x, decimales)); }

double arrondir_fixe(double x, int decimales) {
    if (!std::isfinite(x)) return x;
    char tampon[TAILLE_TAMPON];
    const auto r = std::to_chars(tampon, tampon + sizeof tampon, x, std::chars_format::fixed,
                                 std::clamp(decimales, 0, DECIMALES_MAX));
    double resultat = 0.0;
    std::from_chars(tampon, r.ptr, resultat);
    return resultat;
}

std::optional<double> lire_reel(std::string_view texte) {
    const char* const fin = texte.data() + texte.size();
    double valeur = 0.0;
    const auto r = std::from_chars(texte.data(), fin, valeur);
    if (r.ptr != fin || texte.empty()) return std::nullopt;
    if (r.ec == std::errc::result_out_of_range) {
        const bool negatif = texte[0] == '-';
        const double module = _depasse(texte) ? std::numeric_limits<double>::infinity() : 0.0;
        return negatif ? -module : module;
    }
    if (r.ec != std::errc()) return std::nullopt;
    return valeur;
}

#ifdef _WIN32
LocaleNumeriqueC::LocaleNumeriqueC() : mode_precedent_(_configthreadlocale(_ENABLE_PER_THREAD_LOCALE)) {
    // Sans locale par thread (bibliothèque C qui ne la connaît pas, _configthreadlocale rend -1),
    // setlocale changerait la locale de tout le processus sous les pieds des autres threads :
    // on n'y touche pas.
    if (mode_precedent_ == -1) return;
    const char* courante = std::setlocale(LC_NUMERIC, nullptr);
    precedente_ = courante != nullptr ? courante : "C";
    std::setlocale(LC_NUMERIC, "C");
}

LocaleNumeriqueC::~LocaleNumeriqueC() {
    if (mode_precedent_ == -1) return;
    std::setlocale(LC_NUMERIC, precedente_.c_str());
    _configthreadlocale(mode_precedent_);
}
#else
LocaleNumeriqueC::LocaleNumeriqueC() {
    // Locale « C » entière : une locale composée (numérique seule remplacée) fait perdre
    // de la mémoire à chaque création dans la glibc.
    locale_c_ = newlocale(LC_ALL_MASK, "C", locale_t{});
    if (locale_c_ == locale_t{}) return;
    precedente_ = uselocale(locale_c_);
}

LocaleNumeriqueC::~LocaleNumeriqueC() {
    if (locale_c_ == locale_t{}) return;
    uselocale(precedente_);
    freelocale(locale_c_);
}
#endif

}  // namespace dalvexor
