/*
 * Turns an exception_ptr into a type name, a message and a list of stack frames, which trace()
 * joins into one text. capturer_exception takes the stack through pile_appels, then rethrows the
 * exception to learn its type; demeler makes type names and frame symbols readable. The platform's
 * abilities are settled when compiling: without cxxabi.h names stay raw, and with neither
 * execinfo.h nor Windows the stack stays empty.
 */
#include "support/erreur_capturee.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "base/erreur_base.h"

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define DALVEXOR_CXXABI 1
#endif
#if __has_include(<execinfo.h>)
#include <execinfo.h>
#define DALVEXOR_EXECINFO 1
#endif
#ifdef _WIN32
#include <windows.h>
#endif

namespace dalvexor {

namespace {

std::string demeler(const char* nom) {
#ifdef DALVEXOR_CXXABI
    int etat = 0;
    // __cxa_demangle allocates its result with malloc, hence std::free; a name it rejects is
    // returned unchanged.
    std::unique_ptr<char, decltype(&std::free)> clair(abi::__cxa_demangle(nom, nullptr, nullptr, &etat), &std::free);
    if (etat == 0 && clair) return clair.get();
#endif
    return nom;
}

#ifdef DALVEXOR_EXECINFO
// « module(symbole+0x12) [0x…] » : le symbole est démêlé quand il y en a un.
std::string decrire_cadre(const std::string& brut) {
    const auto ouvre = brut.find('(');
    const auto plus = brut.find('+', ouvre == std::string::npos ? 0 : ouvre);
    // A frame without a symbol, such as prog(+0x12), has the plus right after the parenthesis and
    // is kept raw.
    if (ouvre == std::string::npos || plus == std::string::npos || plus == ouvre + 1) return brut;
    const std::string symbole = brut.substr(ouvre + 1, plus - ouvre - 1);
    return demeler(symbole.c_str()) + " dans " + brut.substr(0, ouvre);
}
#endif

}  // namespace

std::string ErreurCapturee::trace() const {
    std::string texte = "Pile d'appels (la plus récente en dernier) :\n";
    if (pile.empty()) texte += "  (indisponible)\n";
    for (const std::string& cadre : pile) texte += "  " + cadre + "\n";
    texte += type;
    if (!message.empty()) texte += ": " + message;
    return texte;
}

std::vector<std::string> pile_appels(int sauter) {
    std::vector<std::string> cadres;
#if defined(DALVEXOR_EXECINFO)
    void* adresses[64];
    const int n = backtrace(adresses, 64);
    std::unique_ptr<char*, decltype(&std::free)> symboles(backtrace_symbols(adresses, n), &std::free);
    // Index 0 is this function, the most recent frame. With n = 10 and sauter = 1, indices 9 down
    // to 2 are kept: 8 frames, oldest first.
    for (int i = n - 1; i > sauter; --i)
        cadres.push_back(symboles ? decrire_cadre(symboles.get()[i]) : std::string("?"));
#elif defined(_WIN32)
    void* adresses[64];
    const USHORT n = CaptureStackBackTrace(static_cast<DWORD>(sauter + 1), 64, adresses, nullptr);
    for (int i = static_cast<int>(n) - 1; i >= 0; --i) {
        char texte[32];
        std::snprintf(texte, sizeof texte, "%p", adresses[i]);
        cadres.emplace_back(texte);
    }
#else
    (void)sauter;
#endif
    return cadres;
}

ErreurCapturee capturer_exception(const std::exception_ptr& exception, int sauter) {
    ErreurCapturee erreur;
    // One more frame is skipped so that this function does not appear either.
    erreur.pile = pile_appels(sauter + 1);
    if (!exception) {
        erreur.type = "std::terminate";
        erreur.message = "fin du programme sans exception active";
        return erreur;
    }
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception& e) {
        erreur.type = demeler(typeid(e).name());
        erreur.message = e.what();
    } catch (...) {
#ifdef DALVEXOR_CXXABI
        // Works only inside a handler. A thrown int gives "int" and leaves message empty, so
        // trace() then ends at the type.
        const std::type_info* type = abi::__cxa_current_exception_type();
        erreur.type = type ? demeler(type->name()) : "exception inconnue";
#else
        erreur.type = "exception inconnue";
#endif
    }
    return erreur;
}

}  // namespace dalvexor
