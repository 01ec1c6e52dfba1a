#pragma once
// The measurement document component. For now it carries the file properties
// that the global instrument state sets and copies; loading, saving and the
// HTML export come with the document subsystem.
#include "platform/Component.h"

#include <QString>

class TMQXML : public TComponent {
public:
    using TComponent::TComponent;
    QString ClassName() const override { return QStringLiteral("TMQXML"); }

    // Plain file names that the document looks up in the data folder.
    QString CompanyFile;
    QString XSLStyleSheetFile;
    QString XMLFileExtension = QStringLiteral(".xml");
    QString XMLSaveExtension;
    bool SaveWithHTML = false;
    bool SaveWithPDF = false;
};

// The one measurement document of the program (set by the global instrument state).
extern TMQXML* ActiveDocument;
