/*
 * Turns an XLSX archive into rows of typed cells by reading its XML members in dependency order.
 * lire_classeur loads the shared strings and the relation targets first, then walks the workbook's
 * sheet entries, resolves each to a member path and hands it to lire_feuille. A missing required
 * member, malformed XML or an unresolved sheet raises an exception, so no partial workbook is
 * returned. The FeuilleLue methods then query the resulting grid, whose rows can differ in length.
 */
#include "lecteur_classeur.h"

#include <QXmlStreamReader>

#include <map>

#include "outils_essais.h"

namespace dalvexor::essais {

namespace {

// Builds the reader directly in the caller's variable, since QXmlStreamReader cannot be copied. An
// empty member counts as absent, because lire_membre_zip returns an empty string in that case.
QXmlStreamReader lecteur_membre(const std::string& octets, const std::string& nom, QByteArray& tampon) {
    if (octets.empty()) throw std::runtime_error("membre absent : " + nom);
    tampon = QByteArray::fromStdString(octets);
    return QXmlStreamReader(tampon);
}

// Must run after the read loop: a parse error also makes atEnd() true, so without this check
// truncated XML would look like a normal end.
void verifier(const QXmlStreamReader& xml, const std::string& nom) {
    if (xml.hasError()) throw std::runtime_error(nom + " : " + xml.errorString().toStdString());
}

// « AB12 » → (11, 26 + 1) : ligne et colonne à partir de 0.
std::pair<std::size_t, std::size_t> position(const QString& reference) {
    std::size_t colonne = 0;
    qsizetype i = 0;
    // Letters form a base-26 number with digits 1 to 26 and no zero. For "AB12", A gives 1, B
    // gives 1 * 26 + 2 = 28, and the final subtraction yields column 27; i stops at 2, leaving
    // "12" for the row.
    for (; i < reference.size() && reference[i].isLetter(); ++i) colonne = colonne * 26 + (reference[i].unicode() - 'A' + 1);
    bool ok = false;
    const int ligne = reference.mid(i).toInt(&ok);
    if (!ok || colonne == 0 || ligne < 1) throw std::runtime_error("référence de cellule : " + reference.toStdString());
    return {static_cast<std::size_t>(ligne - 1), colonne - 1};
}

std::vector<QString> chaines_partagees(const std::filesystem::path& chemin) {
    const std::string octets = lire_membre_zip(chemin, "xl/sharedStrings.xml");
    std::vector<QString> chaines;
    // A workbook without shared strings is accepted, so this test comes before lecteur_membre,
    // which would throw on empty bytes.
    if (octets.empty()) return chaines;
    QByteArray tampon;
    QXmlStreamReader xml = lecteur_membre(octets, "sharedStrings", tampon);
    QString courante;
    bool dans_si = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == u"si") {
            dans_si = true;
            courante.clear();
        } else if (xml.isStartElement() && xml.name() == u"t" && dans_si) {
            // Appends because one entry may be split into several formatted runs, each with its
            // own t element.
            courante += xml.readElementText();
        } else if (xml.isEndElement() && xml.name() == u"si") {
            // Empty entries are stored too: cells refer to strings by position, and skipping one
            // would shift all the following indexes.
            chaines.push_back(courante);
            dans_si = false;
        }
    }
    verifier(xml, "sharedStrings");
    return chaines;
}

// Identifiant de relation → cible, depuis xl/_rels/workbook.xml.rels.
std::map<QString, QString> relations(const std::filesystem::path& chemin) {
    QByteArray tampon;
    QXmlStreamReader xml = lecteur_membre(lire_membre_zip(chemin, "xl/_rels/workbook.xml.rels"), "rels", tampon);
    std::map<QString, QString> cibles;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"Relationship")
            cibles[xml.attributes().value("Id").toString()] = xml.attributes().value("Target").toString();
    }
    verifier(xml, "rels");
    return cibles;
}

FeuilleLue lire_feuille(const std::filesystem::path& chemin, const std::string& membre,
                        const std::vector<QString>& chaines) {
    QByteArray tampon;
    QXmlStreamReader xml = lecteur_membre(lire_membre_zip(chemin, membre), membre, tampon);
    FeuilleLue feuille;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != u"c") continue;
        const auto [ligne, colonne] = position(xml.attributes().value("r").toString());
        const QString genre = xml.attributes().value("t").toString();
        QVariant valeur;
        // Stops at the cell's own end tag, or at the end of the input if the XML breaks off. A
        // cell with no value leaves valeur invalid, which marks it as empty.
        while (!(xml.isEndElement() && xml.name() == u"c") && !xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && (xml.name() == u"v" || xml.name() == u"t")) {
                const QString texte = xml.readElementText();
                // For this type the text is an index into the shared strings, not the content: "3"
                // selects the fourth entry. at() throws if the index is past the table.
                if (genre == u"s") valeur = chaines.at(static_cast<std::size_t>(texte.toLongLong()));
                else if (genre == u"b") valeur = texte == u"1";
                else if (genre == u"str" || genre == u"inlineStr") valeur = texte;
                else valeur = texte.toDouble();
            }
        }
        // Rows and cells may be omitted from the XML, so the grid grows to the position given by
        // the reference. Reading "C2" first creates two rows and gives the second one three cells,
        // the first two invalid.
        if (feuille.lignes.size() <= ligne) feuille.lignes.resize(ligne + 1);
        if (feuille.lignes[ligne].size() <= colonne) feuille.lignes[ligne].resize(colonne + 1);
        feuille.lignes[ligne][colonne] = valeur;
    }
    verifier(xml, membre);
    return feuille;
}

}  // namespace

QVariant FeuilleLue::cellule(std::size_t ligne, std::size_t colonne) const {
    // Outside the grid the answer is an invalid QVariant, the same as for an empty cell, so
    // callers need not know a row's stored length.
    if (ligne >= lignes.size() || colonne >= lignes[ligne].size()) return {};
    return lignes[ligne][colonne];
}

std::vector<std::string> FeuilleLue::textes(std::size_t ligne) const {
    std::vector<std::string> t;
    if (ligne >= lignes.size()) return t;
    // Gaps inside the row become empty strings so that later texts keep their column index; "a",
    // empty, "b", empty gives three entries.
    for (const QVariant& v : lignes[ligne]) t.push_back(v.isValid() ? v.toString().toStdString() : std::string());
    while (!t.empty() && t.back().empty()) t.pop_back();
    return t;
}

std::optional<std::size_t> FeuilleLue::trouver_ligne(const std::string& texte) const {
    for (std::size_t i = 0; i < lignes.size(); ++i) {
        // Rows without stored cells are skipped, so searching for an empty text matches a row
        // whose first cell exists but is empty.
        if (!lignes[i].empty() && lignes[i][0].toString().toStdString() == texte) return i;
    }
    return std::nullopt;
}

const FeuilleLue& ClasseurLu::feuille(const std::string& nom) const {
    // The returned reference points into feuilles, so it lasts no longer than the ClasseurLu and
    // must not be kept across a change to that vector.
    for (const FeuilleLue& f : feuilles) {
        if (f.nom == nom) return f;
    }
    throw std::out_of_range("feuille absente : " + nom);
}

ClasseurLu lire_classeur(const std::filesystem::path& chemin) {
    const std::vector<QString> chaines = chaines_partagees(chemin);
    const std::map<QString, QString> cibles = relations(chemin);
    QByteArray tampon;
    QXmlStreamReader xml = lecteur_membre(lire_membre_zip(chemin, "xl/workbook.xml"), "workbook", tampon);
    ClasseurLu classeur;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != u"sheet") continue;
        const QString nom = xml.attributes().value("name").toString();
        // Looked up by namespace URI rather than as "r:id", because the prefix is the writer's
        // choice.
        const QString id = xml.attributes().value(QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships"),
                                                  QStringLiteral("id")).toString();
        const auto cible = cibles.find(id);
        if (cible == cibles.end()) throw std::runtime_error("feuille sans cible : " + nom.toStdString());
        QString membre = cible->second;
        // Targets are either absolute in the package or relative to xl/, while ZIP member names
        // have no leading slash. "/xl/worksheets/a.xml" and "worksheets/a.xml" both become
        // "xl/worksheets/a.xml".
        membre = membre.startsWith(u'/') ? membre.mid(1) : QStringLiteral("xl/") + membre;
        FeuilleLue feuille = lire_feuille(chemin, membre.toStdString(), chaines);
        feuille.nom = nom.toStdString();
        classeur.feuilles.push_back(std::move(feuille));
    }
    verifier(xml, "workbook");
    return classeur;
}

}  // namespace dalvexor::essais
