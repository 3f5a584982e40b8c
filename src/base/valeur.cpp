/*
 * Turns UTF-8 JSON text into a tree of Valeur nodes and writes such a tree back as text. A node
 * carries a genre tag that says which of its fields counts, and the checked accessors throw
 * ErreurJson when the tag does not match. Reading goes from lire_json to a Lecteur, a recursive
 * descent over one shared cursor, which builds lists and objects from their children. Writing goes
 * from ecrire_json to an Ecrivain, which dispatches on the genre and appends to a single buffer.
 * Reals pass through lire_reel on the way in and formater_reel on the way out, so the process
 * locale has no effect on them.
 */
#include "base/valeur.h"

#include "base/nombres.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace dalvexor {

ErreurJson::ErreurJson(const std::string& message) : ErreurDalvexor("ErreurJson", message) {}

// ---------------------------------------------------------------- Valeur

Valeur::Valeur(bool b) : genre_(Genre::Booleen), booleen_(b) {}
// Needed beside the 64-bit constructor: a plain int converts equally well to bool, std::int64_t
// and double, so Valeur(3) would be ambiguous without this overload.
Valeur::Valeur(int n) : genre_(Genre::Entier), entier_(n) {}
Valeur::Valeur(std::int64_t n) : genre_(Genre::Entier), entier_(n) {}
Valeur::Valeur(double x) : genre_(Genre::Reel), reel_(x) {}
// Without this overload a string literal would pick the bool constructor, since pointer to bool is
// a built-in conversion and std::string a user-defined one. The pointer must not be null, because
// std::string is built from it directly.
Valeur::Valeur(const char* texte) : genre_(Genre::Texte), texte_(texte) {}
Valeur::Valeur(std::string texte) : genre_(Genre::Texte), texte_(std::move(texte)) {}
Valeur::Valeur(Liste liste) : genre_(Genre::Liste), liste_(std::move(liste)) {}
Valeur::Valeur(Objet objet) : genre_(Genre::Objet), objet_(std::move(objet)) {}

// The digits are not checked here: the caller must give a valid decimal integer, since the writer
// copies this text unquoted into the JSON and reel() yields 0.0 for text it cannot read as a
// number.
Valeur Valeur::grand_nombre(std::string chiffres) {
    Valeur v;
    v.genre_ = Genre::GrandNombre;
    v.texte_ = std::move(chiffres);
    return v;
}

// A default Valeur is Nul and definir refuses it, so an object to be filled member by member has
// to start from here.
Valeur Valeur::objet_vide() { return Valeur(Objet{}); }

bool Valeur::est_nombre() const noexcept {
    return genre_ == Genre::Entier || genre_ == Genre::Reel || genre_ == Genre::GrandNombre;
}

bool Valeur::est_entier() const noexcept {
    return genre_ == Genre::Entier || genre_ == Genre::GrandNombre;
}

static void exiger(bool condition, const char* attendu) {
    if (!condition) {
        throw ErreurJson(std::string("Valeur JSON inattendue : ") + attendu + " attendu.");
    }
}

bool Valeur::booleen() const {
    exiger(genre_ == Genre::Booleen, "booléen");
    return booleen_;
}

// Strict on purpose of type: a Reel holding 1.0 is refused, and so is a GrandNombre, which has no
// 64-bit value to return. Callers that accept any number use reel().
std::int64_t Valeur::entier() const {
    exiger(genre_ == Genre::Entier, "entier");
    return entier_;
}

// Widens any numeric genre to double. An Entier beyond 2^53 may be rounded: 9007199254740993 comes
// back as 9007199254740992.0.
double Valeur::reel() const {
    switch (genre_) {
        case Genre::Entier: return static_cast<double>(entier_);
        case Genre::Reel: return reel_;
        case Genre::GrandNombre: return lire_reel(texte_).value_or(0.0);
        default: exiger(false, "nombre");
    }
    // Not reached: exiger(false, ...) throws for the genres that are not numbers.
    return 0.0;
}

// GrandNombre is accepted as well because its digits live in texte_; the writer relies on this to
// copy them out.
const std::string& Valeur::texte() const {
    exiger(genre_ == Genre::Texte || genre_ == Genre::GrandNombre, "texte");
    return texte_;
}

const Valeur::Liste& Valeur::liste() const {
    exiger(genre_ == Genre::Liste, "liste");
    return liste_;
}

Valeur::Liste& Valeur::liste() {
    exiger(genre_ == Genre::Liste, "liste");
    return liste_;
}

const Valeur::Objet& Valeur::objet() const {
    exiger(genre_ == Genre::Objet, "objet");
    return objet_;
}

// Gives direct access to the member vector. Appending through it skips the duplicate search of
// definir, so keeping keys unique is then up to the caller.
Valeur::Objet& Valeur::objet() {
    exiger(genre_ == Genre::Objet, "objet");
    return objet_;
}

// Linear search by exact key. The pointer refers to an element of objet_, so it stops being valid
// once a member is added, because the vector may reallocate, or once this value is destroyed.
const Valeur* Valeur::trouver(std::string_view cle) const {
    if (genre_ != Genre::Objet) return nullptr;
    for (const Membre& m : objet_) {
        if (m.cle == cle) return &m.valeur;
    }
    return nullptr;
}

// Replacing in place keeps the member order: reading {"a":1,"b":2,"a":3} ends with a=3 first and
// b=2 second. A new key is copied into its own string, so the view passed in need not outlive the
// call.
void Valeur::definir(std::string_view cle, Valeur valeur) {
    exiger(genre_ == Genre::Objet, "objet");
    for (Membre& m : objet_) {
        if (m.cle == cle) {
            m.valeur = std::move(valeur);
            return;
        }
    }
    objet_.push_back(Membre{std::string(cle), std::move(valeur)});
}

// Lists and objects compare element by element in order, so {"a":1,"b":2} differs from
// {"b":2,"a":1}. A NaN differs from itself, and therefore so does any tree that contains one.
bool operator==(const Valeur& a, const Valeur& b) {
    if (a.est_nombre() && b.est_nombre()) {
        // Two integers are compared as integers, before the double path below, which would merge
        // neighbours such as 9007199254740992 and 9007199254740993.
        if (a.genre_ == Valeur::Genre::Entier && b.genre_ == Valeur::Genre::Entier) {
            return a.entier_ == b.entier_;
        }
        // A GrandNombre equals only another one with the same digits. It is not converted to
        // double, where distinct large integers would collapse into one value.
        if (a.genre_ == Valeur::Genre::GrandNombre || b.genre_ == Valeur::Genre::GrandNombre) {
            return a.genre_ == b.genre_ && a.texte_ == b.texte_;
        }
        return a.reel() == b.reel();
    }
    if (a.genre_ != b.genre_) return false;
    switch (a.genre_) {
        case Valeur::Genre::Nul: return true;
        case Valeur::Genre::Booleen: return a.booleen_ == b.booleen_;
        case Valeur::Genre::Texte: return a.texte_ == b.texte_;
        case Valeur::Genre::Liste: return a.liste_ == b.liste_;
        case Valeur::Genre::Objet: return a.objet_ == b.objet_;
        default: return false;
    }
}

// The comma loses its trailing space because a line break follows it, while the key separator
// stays ": ". Zero spaces still breaks lines; a negative count keeps everything on one line.
FormatJson FormatJson::indente(int espaces, std::string fin_ligne) {
    FormatJson f;
    f.indentation = espaces;
    f.separateur_elements = ",";
    f.fin_ligne = std::move(fin_ligne);
    return f;
}

FormatJson FormatJson::compact() {
    FormatJson f;
    f.separateur_elements = ",";
    f.separateur_cle = ":";
    return f;
}

// ---------------------------------------------------------------- lecture
//
// Lecteur écrit ici plutôt que pris à une bibliothèque : celles qui sont
// disponibles refusent les entiers au-delà de la portée d'un double ou trient
// les membres, alors que la validation des paramètres doit voir ces valeurs.

namespace {

// Bounds the recursion between valeur, objet and liste, so that deep nesting ends in ErreurJson
// rather than exhausting the stack. The root is at depth 0: a value at depth 512 is read, one at
// 513 is refused.
constexpr int PROFONDEUR_MAX = 512;

// Contract shared by the value methods: on entry i_ is on the first character of the value, on
// return it is just past the last one. The text is only viewed and must outlive the reader, but
// the resulting Valeur owns copies of its strings.
class Lecteur {
public:
    explicit Lecteur(std::string_view texte) : t_(texte) {}

    Valeur document() {
        sauter_blancs();
        Valeur v = valeur(0);
        sauter_blancs();
        if (i_ != t_.size()) echouer("contenu après la fin du document");
        return v;
    }

private:
    std::string_view t_;
    std::size_t i_ = 0;

    // The position reported is the cursor, a byte offset from 0, so it counts bytes and not
    // characters when the text holds accents.
    [[noreturn]] void echouer(const std::string& quoi) const {
        throw ErreurJson("JSON invalide (" + quoi + ", position " + std::to_string(i_) + ").");
    }

    bool fini() const { return i_ >= t_.size(); }
    // Returning '\0' at the end lets the grammar tests run without their own bounds check: no rule
    // accepts that character, so truncated text falls into the ordinary error paths.
    char courant() const { return fini() ? '\0' : t_[i_]; }

    void sauter_blancs() {
        while (!fini() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
    }

    // Does not look at what follows the word. In "truex" the word is consumed and the leftover "x"
    // is then rejected by the caller, which expects a comma, a closing bracket or the end.
    bool consommer_mot(std::string_view mot) {
        if (t_.substr(i_, mot.size()) == mot) {
            i_ += mot.size();
            return true;
        }
        return false;
    }

    void attendre(char c) {
        if (courant() != c) echouer(std::string("« ") + c + " » attendu");
        ++i_;
    }

    // The first character alone chooses the rule. A word that starts well but does not match
    // leaves the switch and reaches the final error with the cursor unmoved.
    Valeur valeur(int profondeur) {
        if (profondeur > PROFONDEUR_MAX) echouer("imbrication trop profonde");
        switch (courant()) {
            case '{': return objet(profondeur);
            case '[': return liste(profondeur);
            case '"': return Valeur(chaine());
            case 't': if (consommer_mot("true")) return Valeur(true); break;
            case 'f': if (consommer_mot("false")) return Valeur(false); break;
            case 'n': if (consommer_mot("null")) return Valeur(); break;
            case 'N': if (consommer_mot("NaN")) return Valeur(std::numeric_limits<double>::quiet_NaN()); break;
            case 'I':
                if (consommer_mot("Infinity")) return Valeur(std::numeric_limits<double>::infinity());
                break;
            default:
                if (courant() == '-' || (courant() >= '0' && courant() <= '9')) return nombre();
        }
        echouer("valeur attendue");
    }

    Valeur objet(int profondeur) {
        ++i_;
        Valeur resultat = Valeur::objet_vide();
        sauter_blancs();
        if (courant() == '}') {
            ++i_;
            return resultat;
        }
        while (true) {
            sauter_blancs();
            // Also what refuses a trailing comma: after "," the loop comes back here and finds "}"
            // instead of a quote. In liste the same case fails inside valeur.
            if (courant() != '"') echouer("nom de membre attendu");
            std::string cle = chaine();
            sauter_blancs();
            attendre(':');
            sauter_blancs();
            resultat.definir(cle, valeur(profondeur + 1));
            sauter_blancs();
            if (courant() == ',') {
                ++i_;
                continue;
            }
            attendre('}');
            return resultat;
        }
    }

    Valeur liste(int profondeur) {
        ++i_;
        Valeur::Liste elements;
        sauter_blancs();
        if (courant() == ']') {
            ++i_;
            return Valeur(std::move(elements));
        }
        while (true) {
            sauter_blancs();
            elements.push_back(valeur(profondeur + 1));
            sauter_blancs();
            if (courant() == ',') {
                ++i_;
                continue;
            }
            attendre(']');
            return Valeur(std::move(elements));
        }
    }

    Valeur nombre() {
        const std::size_t debut = i_;
        const bool negatif = courant() == '-';
        if (negatif) {
            ++i_;
            if (consommer_mot("Infinity")) return Valeur(-std::numeric_limits<double>::infinity());
        }
        // A leading zero stands alone: "012" is read as 0, and the remaining "12" is rejected by
        // the caller.
        if (courant() == '0') {
            ++i_;
        } else if (courant() >= '1' && courant() <= '9') {
            while (courant() >= '0' && courant() <= '9') ++i_;
        } else {
            echouer("chiffre attendu");
        }
        // The spelling decides the genre, not the value: 1.0 and 1e3 become Reel although they are
        // whole numbers, while 1 stays Entier.
        bool reel = false;
        if (courant() == '.') {
            reel = true;
            ++i_;
            if (!(courant() >= '0' && courant() <= '9')) echouer("chiffre attendu après le point");
            while (courant() >= '0' && courant() <= '9') ++i_;
        }
        if (courant() == 'e' || courant() == 'E') {
            reel = true;
            ++i_;
            if (courant() == '+' || courant() == '-') ++i_;
            if (!(courant() >= '0' && courant() <= '9')) echouer("chiffre attendu dans l'exposant");
            while (courant() >= '0' && courant() <= '9') ++i_;
        }
        const std::string texte(t_.substr(debut, i_ - debut));
        // The grammar above has already validated the text, so lire_reel only has range cases to
        // settle: 1e400 gives infinity and 1e-400 gives 0.
        if (reel) return Valeur(lire_reel(texte).value_or(0.0));
        std::int64_t n = 0;
        // Only digits and an optional minus remain, so a failure here means the value exceeds 64
        // bits: 9223372036854775807 is an Entier, 9223372036854775808 becomes a GrandNombre.
        const auto [fin, ec] = std::from_chars(texte.data(), texte.data() + texte.size(), n);
        if (ec == std::errc() && fin == texte.data() + texte.size()) return Valeur(n);
        return Valeur::grand_nombre(texte);
    }

    unsigned quatre_hex() {
        unsigned code = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = courant();
            unsigned chiffre = 0;
            if (c >= '0' && c <= '9') chiffre = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') chiffre = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') chiffre = static_cast<unsigned>(c - 'A' + 10);
            else echouer("échappement \\u invalide");
            code = code * 16 + chiffre;
            ++i_;
        }
        return code;
    }

    // Cuts the code point into groups of 6 bits, lowest group last. For U+00E9: 0xC0 | 3 gives C3,
    // 0x80 | 0x29 gives A9. The caller has already excluded lone surrogates.
    static void ajouter_utf8(std::string& s, unsigned code) {
        if (code < 0x80) {
            s += static_cast<char>(code);
        } else if (code < 0x800) {
            s += static_cast<char>(0xC0 | (code >> 6));
            s += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            s += static_cast<char>(0xE0 | (code >> 12));
            s += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | (code >> 18));
            s += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    unsigned echappement_unicode() {
        unsigned code = quatre_hex();
        if (code >= 0xD800 && code <= 0xDBFF && consommer_mot("\\u")) {
            const std::size_t retour = i_ - 2;
            const unsigned bas = quatre_hex();
            if (bas >= 0xDC00 && bas <= 0xDFFF) return 0x10000 + ((code - 0xD800) << 10) + (bas - 0xDC00);
            // Goes back to the second backslash. The code is still a high surrogate, so the next
            // test throws, and the rewind makes the reported position point at the escape that
            // failed to complete the pair.
            i_ = retour;
        }
        if (code >= 0xD800 && code <= 0xDFFF) echouer("substitut UTF-16 isolé");
        return code;
    }

    // Copie un caractère UTF-8 en vérifiant sa forme.
    void copier_utf8(std::string& s) {
        const auto octet = [this](std::size_t k) { return static_cast<unsigned char>(t_[k]); };
        const unsigned char c = octet(i_);
        int suite = 0;
        unsigned code = 0;
        // The lead byte gives the number of continuation bytes and the top bits of the code. C0
        // and C1 could only start overlong forms, and F5 upwards would exceed 0x10FFFF, so they
        // fall to the error.
        if (c >= 0xC2 && c <= 0xDF) { suite = 1; code = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { suite = 2; code = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { suite = 3; code = c & 0x07; }
        else echouer("UTF-8 invalide");
        if (i_ + static_cast<std::size_t>(suite) >= t_.size()) echouer("UTF-8 tronqué");
        for (int k = 1; k <= suite; ++k) {
            const unsigned char b = octet(i_ + static_cast<std::size_t>(k));
            if ((b & 0xC0) != 0x80) echouer("UTF-8 invalide");
            code = (code << 6) | (b & 0x3F);
        }
        // Smallest code allowed for the given number of continuation bytes, which rejects overlong
        // forms: E0 80 80 decodes to 0, below 0x800. The same test refuses encoded surrogates such
        // as ED A0 80, which decodes to 0xD800.
        const unsigned minimum[] = {0, 0x80, 0x800, 0x10000};
        if (code < minimum[suite] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) echouer("UTF-8 invalide");
        s.append(t_.substr(i_, static_cast<std::size_t>(suite) + 1));
        i_ += static_cast<std::size_t>(suite) + 1;
    }

    // Used for member names and text values alike, with the cursor on the opening quote. Runs
    // until an unescaped quote, which it consumes.
    std::string chaine() {
        ++i_;
        std::string s;
        while (true) {
            if (fini()) echouer("texte non terminé");
            const char c = t_[i_];
            if (c == '"') {
                ++i_;
                return s;
            }
            // The cast matters where char is signed: bytes from 0x80 up would be negative there
            // and be taken for control characters.
            if (static_cast<unsigned char>(c) < 0x20) echouer("caractère de contrôle dans un texte");
            if (static_cast<unsigned char>(c) >= 0x80) {
                copier_utf8(s);
                continue;
            }
            if (c != '\\') {
                s += c;
                ++i_;
                continue;
            }
            ++i_;
            const char e = courant();
            // Moves past the escape letter before the switch, because echappement_unicode expects
            // the cursor on the first hexadecimal digit. The default case steps back so that the
            // error points at the faulty letter.
            ++i_;
            switch (e) {
                case '"': s += '"'; break;
                case '\\': s += '\\'; break;
                case '/': s += '/'; break;
                case 'b': s += '\b'; break;
                case 'f': s += '\f'; break;
                case 'n': s += '\n'; break;
                case 'r': s += '\r'; break;
                case 't': s += '\t'; break;
                case 'u': ajouter_utf8(s, echappement_unicode()); break;
                default: --i_; echouer("échappement invalide");
            }
        }
    }
};

// ---------------------------------------------------------------- écriture

class Ecrivain {
public:
    // Keeps a reference to the format, which must outlive the writer.
    explicit Ecrivain(const FormatJson& f) : f_(f) {}

    // Callable only on an expiring writer, since it moves the buffer out and leaves nothing useful
    // behind.
    std::string resultat() && { return std::move(sortie_); }

    void valeur(const Valeur& v, int niveau) {
        switch (v.genre()) {
            case Valeur::Genre::Nul: sortie_ += "null"; break;
            case Valeur::Genre::Booleen: sortie_ += v.booleen() ? "true" : "false"; break;
            case Valeur::Genre::Entier: sortie_ += std::to_string(v.entier()); break;
            case Valeur::Genre::GrandNombre: sortie_ += v.texte(); break;
            case Valeur::Genre::Reel: reel(v.reel()); break;
            case Valeur::Genre::Texte: texte(v.texte()); break;
            case Valeur::Genre::Liste: liste(v.liste(), niveau); break;
            case Valeur::Genre::Objet: objet(v.objet(), niveau); break;
        }
    }

private:
    const FormatJson& f_;
    std::string sortie_;

    void reel(double x) {
        if (std::isfinite(x)) {
            sortie_ += formater_reel(x);
            return;
        }
        if (!f_.autoriser_non_finis) throw ErreurJson("Valeur non finie (NaN ou infini) impossible à enregistrer.");
        sortie_ += std::isnan(x) ? "NaN" : (x > 0 ? "Infinity" : "-Infinity");
    }

    // Does nothing when indentation is negative, so spacing then comes from the separators alone.
    // With 4 spaces and level 2, it adds fin_ligne and 8 spaces.
    void nouvelle_ligne(int niveau) {
        if (f_.indentation < 0) return;
        sortie_ += f_.fin_ligne;
        sortie_.append(static_cast<std::size_t>(niveau * f_.indentation), ' ');
    }

    void liste(const Valeur::Liste& l, int niveau) {
        if (l.empty()) {
            sortie_ += "[]";
            return;
        }
        sortie_ += '[';
        for (std::size_t k = 0; k < l.size(); ++k) {
            // Putting the separator before each element but the first avoids a trailing comma.
            // With an indentation of 2, [1,2] puts 1 and 2 on their own lines at 2 spaces and the
            // bracket back at the parent level; an empty list stays "[]".
            if (k > 0) sortie_ += f_.separateur_elements;
            nouvelle_ligne(niveau + 1);
            valeur(l[k], niveau + 1);
        }
        nouvelle_ligne(niveau);
        sortie_ += ']';
    }

    void objet(const Valeur::Objet& o, int niveau) {
        if (o.empty()) {
            sortie_ += "{}";
            return;
        }
        sortie_ += '{';
        for (std::size_t k = 0; k < o.size(); ++k) {
            if (k > 0) sortie_ += f_.separateur_elements;
            nouvelle_ligne(niveau + 1);
            texte(o[k].cle);
            sortie_ += f_.separateur_cle;
            valeur(o[k].valeur, niveau + 1);
        }
        nouvelle_ligne(niveau);
        sortie_ += '}';
    }

    void echapper_code(unsigned code) {
        char tampon[16];
        std::snprintf(tampon, sizeof tampon, "\\u%04x", code);
        sortie_ += tampon;
    }

    // Décode un caractère UTF-8 à partir de i ; un octet invalide est rendu tel quel.
    static unsigned decoder(const std::string& s, std::size_t& i) {
        const auto c = static_cast<unsigned char>(s[i]);
        int suite = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        // A sequence that would run past the end of the string is treated as a single byte, so the
        // loop below does not read out of bounds.
        if (i + static_cast<std::size_t>(suite) >= s.size()) suite = 0;
        // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for 1, 2 or 3
        // continuation bytes. C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
        unsigned code = suite == 0 ? c : (c & (0x3F >> suite));
        for (int k = 1; k <= suite; ++k) code = (code << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
        i += static_cast<std::size_t>(suite) + 1;
        return code;
    }

    void texte(const std::string& s) {
        sortie_ += '"';
        // No increment in the header: each branch advances i itself, since decoder may consume
        // several bytes at once.
        for (std::size_t i = 0; i < s.size();) {
            const char c = s[i];
            switch (c) {
                case '"': sortie_ += "\\\""; ++i; continue;
                case '\\': sortie_ += "\\\\"; ++i; continue;
                case '\n': sortie_ += "\\n"; ++i; continue;
                case '\r': sortie_ += "\\r"; ++i; continue;
                case '\t': sortie_ += "\\t"; ++i; continue;
                case '\b': sortie_ += "\\b"; ++i; continue;
                case '\f': sortie_ += "\\f"; ++i; continue;
                default: break;
            }
            const auto octet = static_cast<unsigned char>(c);
            if (octet < 0x20) {
                echapper_code(octet);
                ++i;
            } else if (octet < 0x80 || !f_.ascii_seulement) {
                sortie_ += c;
                ++i;
            } else {
                const unsigned code = decoder(s, i);
                if (code >= 0x10000) {
                    // Inverse of the pairing done when reading: 0x1F600 gives v = 0xF600, hence
                    // D83D (v >> 10 = 0x3D) and DE00 (v & 0x3FF = 0x200).
                    const unsigned v = code - 0x10000;
                    echapper_code(0xD800 + (v >> 10));
                    echapper_code(0xDC00 + (v & 0x3FF));
                } else {
                    echapper_code(code);
                }
            }
        }
        sortie_ += '"';
    }
};

}  // namespace

Valeur lire_json(std::string_view texte) { return Lecteur(texte).document(); }

std::string ecrire_json(const Valeur& valeur, const FormatJson& format) {
    Ecrivain e(format);
    e.valeur(valeur, 0);
    return std::move(e).resultat();
}

// x must be finite: "inf" and "nan" carry no exponent for std::stoi to read, and Ecrivain::reel
// handles them before calling.
std::string formater_reel(double x) {
    // Chiffres significatifs les plus courts, puis mise en forme : notation
    // décimale quand l'exposant décimal est dans [-4, 16), scientifique sinon.
    char tampon[64];
    // Without a precision, to_chars gives the fewest digits that read back to the same double.
    // That is at most 17 digits plus signs, point and exponent, well within the buffer.
    const auto r = std::to_chars(tampon, tampon + sizeof tampon, x, std::chars_format::scientific);
    const std::string sci(tampon, r.ptr);
    const std::size_t pos_e = sci.find('e');
    std::string mantisse = sci.substr(0, pos_e);
    const int exposant = std::stoi(sci.substr(pos_e + 1));
    const bool negatif = !mantisse.empty() && mantisse[0] == '-';
    if (negatif) mantisse.erase(0, 1);
    std::string chiffres;
    for (char c : mantisse) {
        if (c != '.') chiffres += c;
    }
    const int point = exposant + 1;  // position du point décimal après le premier chiffre
    std::string sortie = negatif ? "-" : "";
    // With point = exponent + 1, the limits are exponents -4 and 15. 0.0001 has point -3 and gives
    // "0." + "000" + "1"; 2.5e-05 has point -4 and stays scientific, as does 1e+16 with point 17.
    if (point > -4 && point <= 16) {
        if (point <= 0) {
            sortie += "0." + std::string(static_cast<std::size_t>(-point), '0') + chiffres;
        } else if (static_cast<std::size_t>(point) >= chiffres.size()) {
            // Pads with zeros up to the point, then adds ".0", without which 3.0 would be written
            // "3" and read back as an Entier.
            sortie += chiffres + std::string(static_cast<std::size_t>(point) - chiffres.size(), '0') + ".0";
        } else {
            sortie += chiffres.substr(0, static_cast<std::size_t>(point)) + "." + chiffres.substr(static_cast<std::size_t>(point));
        }
        return sortie;
    }
    sortie += chiffres.substr(0, 1);
    if (chiffres.size() > 1) {
        // En deux ajouts : « "." + std::string » déclenche un faux -Wrestrict de GCC 12 en -O3.
        sortie += '.';
        sortie.append(chiffres, 1);
    }
    char exp[32];
    // Explicit sign and at least two digits: 1e+16, 2.5e-05, 1e+100. When the mantissa has a
    // single digit there is no point, and the exponent alone makes the text read back as a Reel.
    std::snprintf(exp, sizeof exp, "e%c%02d", exposant < 0 ? '-' : '+', exposant < 0 ? -exposant : exposant);
    return sortie + exp;
}

}  // namespace dalvexor
