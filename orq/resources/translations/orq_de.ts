<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>cORQ_AboutLabel</name>
    <message>
        <source>Version %1</source>
        <translation>Version %1</translation>
    </message>
    <message>
        <source>ORQ - Crest</source>
        <translation>ORQ - Crest</translation>
    </message>
</context>
<context>
    <name>cORQ_CodeMaker</name>
    <message>
        <source>ORQ Crest - CodeMaker</source>
        <translation>ORQ Crest - CodeMaker</translation>
    </message>
    <message>
        <source>No target fits on the page with the chosen point size and paper format.</source>
        <translation>Mit der gewählten Punktgröße und dem Papierformat passt keine Marke auf die Seite.</translation>
    </message>
    <message>
        <source>Coded targets of this kind exist only for the numbers 1 to %1.</source>
        <translation>Codierte Marken dieser Art gibt es nur für die Nummern 1 bis %1.</translation>
    </message>
    <message>
        <source>The creation of the PS - File failed!</source>
        <translation>Das Erstellen der PS-Datei ist fehlgeschlagen!</translation>
    </message>
    <message>
        <source>Not every page of the coded targets could be written.</source>
        <translation>Nicht alle Seiten der codierten Marken konnten geschrieben werden.</translation>
    </message>
</context>
<context>
    <name>cORQ_Instance</name>
    <message>
        <source>Millimeter</source>
        <translation>Millimeter</translation>
    </message>
    <message>
        <source>Centimeter</source>
        <translation>Zentimeter</translation>
    </message>
    <message>
        <source>Decimeter</source>
        <translation>Dezimeter</translation>
    </message>
    <message>
        <source>Meter</source>
        <translation>Meter</translation>
    </message>
    <message>
        <source>Inch</source>
        <translation>Zoll</translation>
    </message>
    <message>
        <source>Feet</source>
        <translation>Fuß</translation>
    </message>
    <message>
        <source>Yard</source>
        <translation>Yard</translation>
    </message>
</context>
<context>
    <name>cORQ_WgAbout</name>
    <message>
        <source>Close the dialog</source>
        <translation>Dialog schließen</translation>
    </message>
</context>
<context>
    <name>cORQ_WgCodeMaker</name>
    <message>
        <source>CodeMaker</source>
        <translation>CodeMaker</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Bitcode of targets:</source>
        <translation>Bitcode der Marken:</translation>
    </message>
    <message>
        <source>12 - Bit (2 - 147)</source>
        <translation>12 - Bit (2 - 147)</translation>
    </message>
    <message>
        <source>14 - Bit (2 - 516)</source>
        <translation>14 - Bit (2 - 516)</translation>
    </message>
    <message>
        <source>20 - Bit (2 - %1)</source>
        <translation>20 - Bit (2 - %1)</translation>
    </message>
    <message>
        <source>Specify target range:</source>
        <translation>Markenbereich festlegen:</translation>
    </message>
    <message>
        <source>From:</source>
        <translation>Von:</translation>
    </message>
    <message>
        <source>to:</source>
        <translation>bis:</translation>
    </message>
    <message>
        <source>Point size [mm]:</source>
        <translation>Punktgröße [mm]:</translation>
    </message>
    <message>
        <source>Center point size [mm]:</source>
        <translation>Mittelpunktgröße [mm]:</translation>
    </message>
    <message>
        <source>Paper format:</source>
        <translation>Papierformat:</translation>
    </message>
    <message>
        <source>DIN A4 (210 x 297 mm)</source>
        <translation>DIN A4 (210 x 297 mm)</translation>
    </message>
    <message>
        <source>DIN A3 (420 x 297 mm)</source>
        <translation>DIN A3 (420 x 297 mm)</translation>
    </message>
    <message>
        <source>Zweckform J8177 (99,1 x 42,3 mm)</source>
        <translation>Zweckform J8177 (99,1 x 42,3 mm)</translation>
    </message>
    <message>
        <source>Herma 5056 (96,5 x 42,3 mm)</source>
        <translation>Herma 5056 (96,5 x 42,3 mm)</translation>
    </message>
    <message>
        <source>user defined</source>
        <translation>benutzerdefiniert</translation>
    </message>
    <message>
        <source>Paper size [mm]:</source>
        <translation>Papiergröße [mm]:</translation>
    </message>
    <message>
        <source>Width:</source>
        <translation>Breite:</translation>
    </message>
    <message>
        <source>Height:</source>
        <translation>Höhe:</translation>
    </message>
    <message>
        <source>Printer Border [mm]:</source>
        <translation>Druckerrand [mm]:</translation>
    </message>
    <message>
        <source>Inverse targets</source>
        <translation>Inverse Marken</translation>
    </message>
    <message>
        <source>Create retro targets</source>
        <translation>Retro-Marken erstellen</translation>
    </message>
    <message>
        <source>Inscriptions</source>
        <translation>Beschriftungen</translation>
    </message>
    <message>
        <source>Import names from file:</source>
        <translation>Namen aus Datei importieren:</translation>
    </message>
    <message>
        <source>Text upper right:</source>
        <translation>Text oben rechts:</translation>
    </message>
    <message>
        <source>Text lower left:</source>
        <translation>Text unten links:</translation>
    </message>
    <message>
        <source>Text lower right:</source>
        <translation>Text unten rechts:</translation>
    </message>
    <message>
        <source>Close the dialog</source>
        <translation>Dialog schließen</translation>
    </message>
    <message>
        <source>Open file</source>
        <translation>Datei öffnen</translation>
    </message>
    <message>
        <source>Point names (*.txt)</source>
        <translation>Punktnamen (*.txt)</translation>
    </message>
    <message>
        <source>Save file</source>
        <translation>Datei speichern</translation>
    </message>
    <message>
        <source>PostScript (*.ps)</source>
        <translation>PostScript (*.ps)</translation>
    </message>
</context>
<context>
    <name>cORQ_WgGlobalSettings</name>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Select directory</source>
        <translation>Verzeichnis wählen</translation>
    </message>
    <message>
        <source>Reset to default</source>
        <translation>Auf Standard zurücksetzen</translation>
    </message>
    <message>
        <source>Common settings</source>
        <translation>Allgemeine Einstellungen</translation>
    </message>
    <message>
        <source>Language:</source>
        <translation>Sprache:</translation>
    </message>
    <message>
        <source>English</source>
        <translation>Englisch</translation>
    </message>
    <message>
        <source>German</source>
        <translation>Deutsch</translation>
    </message>
    <message>
        <source>French</source>
        <translation>Französisch</translation>
    </message>
    <message>
        <source>Italian</source>
        <translation>Italienisch</translation>
    </message>
    <message>
        <source>Japanese</source>
        <translation>Japanisch</translation>
    </message>
    <message>
        <source>Spanish</source>
        <translation>Spanisch</translation>
    </message>
    <message>
        <source>Polish</source>
        <translation>Polnisch</translation>
    </message>
    <message>
        <source>Russian</source>
        <translation>Russisch</translation>
    </message>
    <message>
        <source>Chinese</source>
        <translation>Chinesisch</translation>
    </message>
    <message>
        <source>Korean</source>
        <translation>Koreanisch</translation>
    </message>
    <message>
        <source>To change the language you have to restart ORQ Crest.</source>
        <translation>Um die Sprache zu ändern, müssen Sie ORQ Crest neu starten.</translation>
    </message>
    <message>
        <source>Theme:</source>
        <translation>Design:</translation>
    </message>
    <message>
        <source>Dark</source>
        <translation>Dunkel</translation>
    </message>
    <message>
        <source>Light</source>
        <translation>Hell</translation>
    </message>
    <message>
        <source>Project path:</source>
        <translation>Projektpfad:</translation>
    </message>
    <message>
        <source>If project already exists:</source>
        <translation>Wenn das Projekt bereits existiert:</translation>
    </message>
    <message>
        <source>Show message</source>
        <translation>Meldung anzeigen</translation>
    </message>
    <message>
        <source>Always overwrite</source>
        <translation>Immer überschreiben</translation>
    </message>
    <message>
        <source>K5 Crest:</source>
        <translation>K5 Crest:</translation>
    </message>
    <message>
        <source>Lock user interface</source>
        <translation>Bedienoberfläche sperren</translation>
    </message>
    <message>
        <source>Units and decimal places</source>
        <translation>Einheiten und Nachkommastellen</translation>
    </message>
    <message>
        <source>Data unit:</source>
        <translation>Dateneinheit:</translation>
    </message>
    <message>
        <source>Angle unit:</source>
        <translation>Winkeleinheit:</translation>
    </message>
    <message>
        <source>Degree</source>
        <translation>Grad</translation>
    </message>
    <message>
        <source>Gon</source>
        <translation>Gon</translation>
    </message>
    <message>
        <source>Rad</source>
        <translation>Rad</translation>
    </message>
    <message>
        <source>Decimals of data:</source>
        <translation>Nachkommastellen der Daten:</translation>
    </message>
    <message>
        <source>Decimals of angles:</source>
        <translation>Nachkommastellen der Winkel:</translation>
    </message>
    <message>
        <source>Show target diameters:</source>
        <translation>Markendurchmesser anzeigen:</translation>
    </message>
    <message>
        <source>Backup</source>
        <translation>Sicherung</translation>
    </message>
    <message>
        <source>Backup measurement images:</source>
        <translation>Messbilder sichern:</translation>
    </message>
    <message>
        <source>Image backup path:</source>
        <translation>Pfad der Bildsicherung:</translation>
    </message>
    <message>
        <source>Close the dialog</source>
        <translation>Dialog schließen</translation>
    </message>
    <message>
        <source>Select project directory</source>
        <translation>Projektverzeichnis wählen</translation>
    </message>
    <message>
        <source>Select image backup directory</source>
        <translation>Verzeichnis der Bildsicherung wählen</translation>
    </message>
</context>
<context>
    <name>QtListReferencesDA</name>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
</context>
<context>
    <name>QtZephDemoDA</name>
    <message>
        <source>Edit</source>
        <translation>Bearbeiten</translation>
    </message>
    <message>
        <source>Commit</source>
        <translation>Übernehmen</translation>
    </message>
    <message>
        <source>Rollback</source>
        <translation>Verwerfen</translation>
    </message>
</context>
<context>
    <name>cORQ_WgComponentGallery</name>
    <message>
        <source>Templates</source>
        <translation>Vorlagen</translation>
    </message>
    <message>
        <source>Cameras</source>
        <translation>Kameras</translation>
    </message>
    <message>
        <source>References</source>
        <translation>Referenzen</translation>
    </message>
    <message>
        <source>Scales</source>
        <translation>Maßstäbe</translation>
    </message>
    <message>
        <source>Adapters</source>
        <translation>Adapter</translation>
    </message>
    <message>
        <source>CodeMaker</source>
        <translation>CodeMaker</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>About ORQ Crest</source>
        <translation>Über ORQ Crest</translation>
    </message>
</context>
<context>
    <name>cORQ_DlgComponentGallery</name>
    <message>
        <source>Component gallery</source>
        <translation>Komponentengalerie</translation>
    </message>
</context>
<context>
    <name>cORQ_WgBase</name>
    <message>
        <source>Search</source>
        <translation>Suchen</translation>
    </message>
    <message>
        <source>List view</source>
        <translation>Listenansicht</translation>
    </message>
    <message>
        <source>Icon view</source>
        <translation>Symbolansicht</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>Edit the %1</source>
        <translation>%1 bearbeiten</translation>
    </message>
    <message>
        <source>Duplicate the %1</source>
        <translation>%1 duplizieren</translation>
    </message>
    <message>
        <source>Delete the %1</source>
        <translation>%1 löschen</translation>
    </message>
    <message>
        <source>Create new %1</source>
        <translation>%1 neu anlegen</translation>
    </message>
    <message>
        <source>Import</source>
        <translation>Importieren</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>Exportieren</translation>
    </message>
    <message>
        <source>Close the dialog</source>
        <translation>Dialog schließen</translation>
    </message>
</context>
<context>
    <name>cORQ_WgCameras</name>
    <message>
        <source>Camera</source>
        <translation>Kamera</translation>
    </message>
    <message>
        <source>Cameras</source>
        <translation>Kameras</translation>
    </message>
</context>
<context>
    <name>cORQ_WgScales</name>
    <message>
        <source>Scale</source>
        <translation>Maßstab</translation>
    </message>
    <message>
        <source>Scales</source>
        <translation>Maßstäbe</translation>
    </message>
</context>
<context>
    <name>cORQ_WgTemplates</name>
    <message>
        <source>Template</source>
        <translation>Vorlage</translation>
    </message>
    <message>
        <source>Templates</source>
        <translation>Vorlagen</translation>
    </message>
</context>
<context>
    <name>cORQ_WgReferences</name>
    <message>
        <source>Reference</source>
        <translation>Referenz</translation>
    </message>
    <message>
        <source>References</source>
        <translation>Referenzen</translation>
    </message>
</context>
<context>
    <name>cORQ_WgAdapters</name>
    <message>
        <source>Adapter</source>
        <translation>Adapter</translation>
    </message>
    <message>
        <source>Adapters</source>
        <translation>Adapter</translation>
    </message>
    <message>
        <source>Import</source>
        <translation>Importieren</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>Exportieren</translation>
    </message>
    <message>
        <source>Close the dialog</source>
        <translation>Dialog schließen</translation>
    </message>
</context>
</TS>
