/*
 * Shows a finished batch as a sortable table and as a bar chart of one measure. afficher stores
 * the batch, fills the table, then the list of measures, and draws the chart; choosing another
 * measure redraws the chart alone. Sorting and skipped images make visible positions differ from
 * input order, so the table keeps the input index in its first column and the chart keeps it in
 * lignes_barres_. Colours are applied separately, after each drawing and on each theme change.
 */
#include "ui/panneau_lot.h"

#include <QAreaSeries>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QCursor>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTableView>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

#include "base/chemin_utf8.h"
#include "documents/classeur.h"
#include "ui/styles.h"

namespace dalvexor {

namespace {

QString _q(const std::string& texte) { return QString::fromStdString(texte); }

// Fond des lignes en échec : rouge translucide, lisible sur les deux thèmes.
QColor _fond_echec() {
    // The palette is read on each call, so a call made after a theme change gives the new colour.
    QColor c(palette()["danger"]);
    c.setAlpha(70);
    return c;
}

// Deux décimales, « — » pour un nombre non défini.
QString _nombre(double x) { return std::isfinite(x) ? QString::number(x, 'f', 2) : QStringLiteral("—"); }

}  // namespace

PanneauLot::PanneauLot(QWidget* parent) : QDockWidget(QStringLiteral("Résultats du lot"), parent) {
    // QMainWindow identifies its docks by object name when it saves and restores their layout.
    setObjectName(QStringLiteral("PanneauLot"));
    setAllowedAreas(Qt::BottomDockWidgetArea | Qt::RightDockWidgetArea);
    auto* contenu = new QWidget;
    auto* pile = new QVBoxLayout(contenu);
    pile->setContentsMargins(8, 6, 8, 8);
    pile->setSpacing(6);

    auto* barre = new QHBoxLayout;
    resume = new QLabel;
    resume->setWordWrap(true);
    bouton_rapport = new QPushButton(QStringLiteral("Rapport du lot (PDF)…"));
    bouton_correspondance = new QPushButton(QStringLiteral("Exporter la table de correspondance…"));
    bouton_correspondance->setToolTip(QStringLiteral(
        "Écrit un fichier CSV qui relie chaque code à son nom de fichier : il identifie les images."));
    barre->addWidget(resume, 1);
    barre->addWidget(bouton_rapport);
    barre->addWidget(bouton_correspondance);
    pile->addLayout(barre);

    auto* partage = new QSplitter(Qt::Horizontal);
    // Neither the table nor the chart can be dragged down to zero width.
    partage->setChildrenCollapsible(false);
    modele = new QStandardItemModel(this);
    tri = new QSortFilterProxyModel(this);
    tri->setSourceModel(modele);
    // Sorting compares the keys stored under this role, not the displayed text, which would put
    // "10" before "9".
    tri->setSortRole(ROLE_TRI);
    table = new QTableView;
    table->setObjectName(QStringLiteral("TableLot"));
    table->setModel(tri);
    table->setSortingEnabled(true);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(true);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
    table->setToolTip(QStringLiteral("Double-cliquez une ligne pour ouvrir l'image avec les réglages du lot."));
    partage->addWidget(table);

    auto* cote = new QWidget;
    auto* pile_graphique = new QVBoxLayout(cote);
    pile_graphique->setContentsMargins(0, 0, 0, 0);
    auto* ligne_choix = new QHBoxLayout;
    auto* etiquette = new QLabel(QStringLiteral("Mesure :"));
    choix_mesure = new QComboBox;
    choix_mesure->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    etiquette->setBuddy(choix_mesure);
    ligne_choix->addWidget(etiquette);
    ligne_choix->addWidget(choix_mesure, 1);
    pile_graphique->addLayout(ligne_choix);
    // The view takes ownership of this empty chart, which _tracer later replaces and deletes.
    vue_graphique = new QChartView(new QChart);
    vue_graphique->setObjectName(QStringLiteral("GraphiqueLot"));
    vue_graphique->setRenderHint(QPainter::Antialiasing);
    vue_graphique->setMinimumSize(320, 220);
    pile_graphique->addWidget(vue_graphique, 1);
    partage->addWidget(cote);
    partage->setStretchFactor(0, 3);
    partage->setStretchFactor(1, 2);
    pile->addWidget(partage, 1);
    setWidget(contenu);

    connect(bouton_rapport, &QPushButton::clicked, this, &PanneauLot::rapport_demande);
    connect(bouton_correspondance, &QPushButton::clicked, this, &PanneauLot::correspondance_demandee);
    connect(choix_mesure, &QComboBox::currentTextChanged, this, [this](const QString& m) { _tracer(m); });
    connect(table, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        // The clicked index belongs to the sorted proxy. If the first visible row is row 4 of the
        // model, mapToSource gives 4, and the input index is then read from column 0, the one
        // column that carries ROLE_LIGNE.
        const QModelIndex source = tri->mapToSource(index);
        const QStandardItem* premier = modele->item(source.row(), 0);
        if (premier != nullptr) emit ouvrir_ligne(premier->data(ROLE_LIGNE).toInt());
    });
    // Stays so until afficher receives a batch with at least one line.
    for (QPushButton* b : {bouton_rapport, bouton_correspondance}) b->setEnabled(false);
}

void PanneauLot::afficher(BilanLot resultats) {
    resultats_ = std::move(resultats);
    // A line counts as failed when it carries an error. Example: 12 lines with 2 errors give "12
    // image(s) : 10 analysée(s), 2 en erreur."
    const auto echecs = std::count_if(resultats_.lignes.begin(), resultats_.lignes.end(),
                                      [](const Valeur& l) { return erreur_ligne(l).has_value(); });
    const auto total = static_cast<qsizetype>(resultats_.lignes.size());
    QString texte = QStringLiteral("%1 image(s) : %2 analysée(s)").arg(total).arg(total - echecs);
    if (echecs > 0) texte += QStringLiteral(", %1 en erreur").arg(echecs);
    resume->setText(texte + QLatin1Char('.'));
    for (QPushButton* b : {bouton_rapport, bouton_correspondance}) b->setEnabled(a_un_lot());
    _remplir_table();

    // Clearing, filling and selecting would each emit currentTextChanged and redraw the chart on a
    // half-filled list. The signals stay blocked and the explicit call at the end draws once, even
    // when the selected text is the same as before.
    const QSignalBlocker bloqueur(choix_mesure);
    choix_mesure->clear();
    for (const std::string& c : colonnes_mesures(resultats_.lignes)) choix_mesure->addItem(_q(c));
    const int pourcentage = choix_mesure->findText(_q(std::string(COLONNE_POURCENTAGE)));
    // findText gives -1 when the percentage is missing, which becomes 0, the first measure. With
    // no measure at all the current text stays empty and _tracer installs a bare chart.
    choix_mesure->setCurrentIndex(std::max(pourcentage, 0));
    _tracer(choix_mesure->currentText());
}

void PanneauLot::_remplir_table() {
    const std::vector<Valeur>& lignes = resultats_.lignes;
    std::vector<std::string> mesures;
    for (const std::string& c : colonnes_classeur(lignes)) {
        // These two are left out because the table gives them their own places, near the start and
        // at the end.
        if (c != "Fichier" && c != "Erreur") mesures.push_back(c);
    }
    // Read by row index below: the code relies on one pair per line, in the same order as the
    // lines.
    const std::vector<CorrespondanceNom> paires = correspondances(resultats_);
    // Sans pseudonymes, le code est le nom : la colonne du nom réel n'apprendrait rien.
    const bool noms_distincts = std::any_of(paires.begin(), paires.end(),
                                            [](const CorrespondanceNom& p) { return p.code != p.fichier; });
    // Titles must follow the order in which the cells are added below. With distinct names and two
    // measures this makes six columns (N°, Code, Fichier, the two measures, Erreur), and five
    // without distinct names.
    QStringList titres = {QStringLiteral("N°"), noms_distincts ? QStringLiteral("Code") : QStringLiteral("Fichier")};
    if (noms_distincts) titres << QStringLiteral("Fichier");
    for (const std::string& m : mesures) titres << _q(m);
    titres << QStringLiteral("Erreur");

    // Otherwise the view could sort again while rows are being added.
    table->setSortingEnabled(false);
    // Also drops the old headers, so the labels are set after it.
    modele->clear();
    modele->setHorizontalHeaderLabels(titres);
    for (std::size_t i = 0; i < lignes.size(); ++i) {
        const Valeur& ligne = lignes[i];
        const std::optional<std::string> erreur = erreur_ligne(ligne);
        QList<QStandardItem*> rangee;
        // Creates a cell with its sort key and appends it to the row; the order of the calls is
        // therefore the order of the columns.
        const auto texte = [&](const QString& t, const QVariant& cle) {
            auto* item = new QStandardItem(t);
            item->setData(cle, ROLE_TRI);
            rangee << item;
            return item;
        };
        // The number shown starts at 1, while the sort key and ROLE_LIGNE hold the index from 0.
        QStandardItem* numero = texte(QString::number(i + 1), static_cast<int>(i));
        numero->setData(static_cast<int>(i), ROLE_LIGNE);
        // The lower-case key makes the order independent of case.
        texte(_q(paires[i].code), _q(paires[i].code).toLower());
        if (noms_distincts) texte(_q(paires[i].fichier), _q(paires[i].fichier).toLower());
        for (const std::string& m : mesures) {
            const std::optional<double> v = valeur_mesure(ligne, m);
            // A measured value sorts as a number, so 9 comes before 10; a cell without one falls
            // back to its text.
            QStandardItem* item = texte(_q(texte_cellule(ligne, m)), v ? QVariant(*v) : QVariant(_q(texte_cellule(ligne, m))));
            if (v) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        }
        texte(erreur ? _q(*erreur) : QString(), erreur ? _q(*erreur) : QString());
        if (erreur) {
            for (QStandardItem* item : rangee) {
                // This background is also the mark by which _appliquer_couleurs recognises failed
                // rows later.
                item->setBackground(_fond_echec());
                item->setToolTip(_q(*erreur));
            }
            // Changes the text only: the sort key keeps its integer, so the row stays in its
            // place.
            numero->setText(QStringLiteral("%1 ⚠").arg(i + 1));
        }
        modele->appendRow(rangee);
    }
    table->setSortingEnabled(true);
    // Each new batch starts in input order, whatever column the previous one was sorted on.
    table->sortByColumn(0, Qt::AscendingOrder);
    table->resizeColumnsToContents();
    const int erreur = modele->columnCount() - 1;
    // Keeps a long error message from stretching the table; the full text remains in the tooltip.
    table->setColumnWidth(erreur, std::min(table->columnWidth(erreur), 420));
}

QString PanneauLot::texte_survol(int barre) const {
    if (barre < 0 || static_cast<std::size_t>(barre) >= lignes_barres_.size()) return {};
    const std::size_t i = lignes_barres_[static_cast<std::size_t>(barre)];
    const std::vector<CorrespondanceNom> paires = correspondances(resultats_);
    QString nom = _q(paires[i].code);
    if (paires[i].fichier != paires[i].code) nom += QStringLiteral(" — ") + _q(paires[i].fichier);
    const QString mesure = choix_mesure->currentText();
    // The three texts are replaced in a single arg call, so a file name containing "%3" is not
    // taken for a placeholder.
    return QStringLiteral("N° %1 · %2\n%3 : %4")
        .arg(i + 1)
        .arg(nom, mesure, _q(texte_cellule(resultats_.lignes[i], mesure.toStdString())));
}

void PanneauLot::_tracer(const QString& mesure) {
    auto* graphique = new QChart;
    graphique->legend()->hide();
    graphique->setMargins(QMargins(4, 4, 4, 4));
    // These pointers refer to series and an axis of the chart about to be deleted. They are reset
    // first, and stay null for an empty measure, which _appliquer_couleurs tests for.
    lignes_barres_.clear();
    barres = nullptr;
    moyenne = nullptr;
    bande = nullptr;
    axe_valeurs = nullptr;
    const std::vector<Valeur>& lignes = resultats_.lignes;
    if (!mesure.isEmpty()) {
        const std::string cle = mesure.toStdString();
        auto* serie = new QBarSeries;
        barres = new QBarSet(mesure);
        QStringList categories;
        for (std::size_t i = 0; i < lignes.size(); ++i) {
            const std::optional<double> v = valeur_mesure(lignes[i], cle);
            // A line without a value gets no bar, so bar and line indices drift apart from here
            // on. The category keeps the number from the table.
            if (!v) continue;
            lignes_barres_.push_back(i);
            *barres << *v;
            categories << QString::number(i + 1);
        }
        serie->append(barres);
        serie->setBarWidth(0.7);
        graphique->addSeries(serie);
        const StatistiquesMesure stats = statistiques_mesure(lignes, cle);
        const double n = static_cast<double>(lignes_barres_.size());
        if (stats.n > 0) {
            // The band needs a finite deviation; the mean is drawn even without one.
            if (std::isfinite(stats.ecart_type)) {
                // Bar i is centred on x = i, so running from -0.5 to n - 0.5 spans all bars: with
                // 4 bars, from -0.5 to 3.5.
                auto* haut = new QLineSeries;
                auto* bas = new QLineSeries;
                *haut << QPointF(-0.5, stats.moyenne + stats.ecart_type) << QPointF(n - 0.5, stats.moyenne + stats.ecart_type);
                *bas << QPointF(-0.5, stats.moyenne - stats.ecart_type) << QPointF(n - 0.5, stats.moyenne - stats.ecart_type);
                bande = new QAreaSeries(haut, bas);
                // La surface ne prend pas ses deux bords : elle les emporte avec elle.
                haut->setParent(bande);
                bas->setParent(bande);
                bande->setName(QStringLiteral("± 1 écart type"));
                graphique->addSeries(bande);
            }
            moyenne = new QLineSeries;
            moyenne->setName(QStringLiteral("Moyenne"));
            *moyenne << QPointF(-0.5, stats.moyenne) << QPointF(n - 0.5, stats.moyenne);
            graphique->addSeries(moyenne);
        }
        auto* axe_images = new QBarCategoryAxis;
        axe_images->append(categories);
        axe_images->setTitleText(QStringLiteral("Image (N°)"));
        // Beyond 40 images the numbers are hidden; the hover text still gives them.
        axe_images->setLabelsVisible(categories.size() <= 40);
        graphique->addAxis(axe_images, Qt::AlignBottom);
        axe_valeurs = new QValueAxis;
        // The lower bound never rises above zero, so that bars of positive values start from their
        // base.
        double minimum = std::min(0.0, stats.n > 0 ? stats.minimum : 0.0);
        double maximum = stats.n > 0 ? stats.maximum : 1.0;
        // Widens the range to hold the band: a maximum of 55 with mean 50 and deviation 10 gives
        // an upper bound of 60.
        if (std::isfinite(stats.ecart_type)) {
            maximum = std::max(maximum, stats.moyenne + stats.ecart_type);
            minimum = std::min(minimum, stats.moyenne - stats.ecart_type);
        }
        // Avoids an empty range: if every value is 0, the axis runs from 0 to 1. The negated test
        // also catches a maximum that is not a number.
        if (!(maximum > minimum)) maximum = minimum + 1;
        axe_valeurs->setRange(minimum, maximum);
        axe_valeurs->applyNiceNumbers();
        axe_valeurs->setTitleText(mesure);
        graphique->addAxis(axe_valeurs, Qt::AlignLeft);
        // Done once all series and both axes belong to the chart, as attachAxis requires.
        for (QAbstractSeries* s : graphique->series()) {
            s->attachAxis(axe_images);
            s->attachAxis(axe_valeurs);
        }
        const QString titre = stats.n > 0
                                  ? QStringLiteral("n = %1 · moyenne %2 · écart type %3").arg(stats.n).arg(_nombre(stats.moyenne), _nombre(stats.ecart_type))
                                  : QStringLiteral("Aucune image analysée");
        graphique->setTitle(titre);
        connect(barres, &QBarSet::hovered, this, [this](bool dessus, int index) {
            if (dessus) QToolTip::showText(QCursor::pos(), texte_survol(index), vue_graphique);
            else QToolTip::hideText();
        });
    }
    // setChart hands the previous chart back to the caller, so it is deleted here, after the view
    // has stopped using it.
    QChart* ancien = vue_graphique->chart();
    vue_graphique->setChart(graphique);
    delete ancien;
    // Comes last because it colours the chart held by the view, with its new axes and series.
    _appliquer_couleurs();
}

void PanneauLot::_appliquer_couleurs() {
    // Qualified because the inherited QWidget::palette() would otherwise be chosen.
    const Palette& p = dalvexor::palette();
    QChart* graphique = vue_graphique->chart();
    if (graphique == nullptr) return;
    graphique->setBackgroundBrush(QColor(p.surface));
    graphique->setBackgroundPen(Qt::NoPen);
    graphique->setPlotAreaBackgroundVisible(false);
    graphique->setTitleBrush(QColor(p.texte));
    vue_graphique->setBackgroundBrush(QColor(p.surface));
    for (QAbstractAxis* axe : graphique->axes()) {
        axe->setLabelsColor(QColor(p.texte_att));
        axe->setTitleBrush(QColor(p.texte_att));
        axe->setLinePenColor(QColor(p.bordure));
        axe->setGridLineColor(QColor(p.separateur));
    }
    if (barres != nullptr) {
        barres->setColor(QColor(p.accent));
        barres->setBorderColor(QColor(p.accent));
    }
    if (moyenne != nullptr) {
        QPen trait(QColor(p.avert));
        trait.setWidthF(2);
        trait.setStyle(Qt::DashLine);
        moyenne->setPen(trait);
    }
    if (bande != nullptr) {
        QColor fond(p.valeur);
        fond.setAlpha(50);
        bande->setBrush(fond);
        bande->setPen(Qt::NoPen);
    }
    if (modele != nullptr) {
        for (int r = 0; r < modele->rowCount(); ++r) {
            for (int c = 0; c < modele->columnCount(); ++c) {
                QStandardItem* item = modele->item(r, c);
                // Only cells that already have a background are repainted, so rows without an
                // error keep the table's own colours.
                if (item != nullptr && item->background().style() != Qt::NoBrush) item->setBackground(_fond_echec());
            }
        }
    }
}

void PanneauLot::changeEvent(QEvent* evenement) {
    QDockWidget::changeEvent(evenement);
    // Only colours are reapplied: the chart is not rebuilt, and the sort order and chosen measure
    // stay as they are.
    if (evenement->type() == QEvent::StyleChange || evenement->type() == QEvent::PaletteChange) _appliquer_couleurs();
}

}  // namespace dalvexor
