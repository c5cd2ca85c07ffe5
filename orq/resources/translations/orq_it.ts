<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="it">
<context>
    <name>cORQ_AboutLabel</name>
    <message>
        <source>Version %1</source>
        <translation>Versione %1</translation>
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
        <translation>Con la dimensione del punto e il formato carta scelti nessun target entra nella pagina.</translation>
    </message>
    <message>
        <source>Coded targets of this kind exist only for the numbers 1 to %1.</source>
        <translation>I target codificati di questo tipo esistono solo per i numeri da 1 a %1.</translation>
    </message>
    <message>
        <source>The creation of the PS - File failed!</source>
        <translation>La creazione del file PS non è riuscita!</translation>
    </message>
    <message>
        <source>Not every page of the coded targets could be written.</source>
        <translation>Non è stato possibile scrivere tutte le pagine dei target codificati.</translation>
    </message>
</context>
<context>
    <name>cORQ_Instance</name>
    <message>
        <source>Millimeter</source>
        <translation>Millimetro</translation>
    </message>
    <message>
        <source>Centimeter</source>
        <translation>Centimetro</translation>
    </message>
    <message>
        <source>Decimeter</source>
        <translation>Decimetro</translation>
    </message>
    <message>
        <source>Meter</source>
        <translation>Metro</translation>
    </message>
    <message>
        <source>Inch</source>
        <translation>Pollice</translation>
    </message>
    <message>
        <source>Feet</source>
        <translation>Piede</translation>
    </message>
    <message>
        <source>Yard</source>
        <translation>Iarda</translation>
    </message>
</context>
<context>
    <name>cORQ_WgAbout</name>
    <message>
        <source>Close the dialog</source>
        <translation>Chiudi la finestra</translation>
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
        <translation>Impostazioni</translation>
    </message>
    <message>
        <source>Bitcode of targets:</source>
        <translation>Codice bit dei target:</translation>
    </message>
    <message>
        <source>12 - Bit (2 - 147)</source>
        <translation>12 bit (2 - 147)</translation>
    </message>
    <message>
        <source>14 - Bit (2 - 516)</source>
        <translation>14 bit (2 - 516)</translation>
    </message>
    <message>
        <source>20 - Bit (2 - %1)</source>
        <translation>20 bit (2 - %1)</translation>
    </message>
    <message>
        <source>Specify target range:</source>
        <translation>Specifica intervallo target:</translation>
    </message>
    <message>
        <source>From:</source>
        <translation>Da:</translation>
    </message>
    <message>
        <source>to:</source>
        <translation>a:</translation>
    </message>
    <message>
        <source>Point size [mm]:</source>
        <translation>Dimensione punto [mm]:</translation>
    </message>
    <message>
        <source>Center point size [mm]:</source>
        <translation>Dimensione punto centrale [mm]:</translation>
    </message>
    <message>
        <source>Paper format:</source>
        <translation>Formato carta:</translation>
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
        <translation>definito dall’utente</translation>
    </message>
    <message>
        <source>Paper size [mm]:</source>
        <translation>Dimensione carta [mm]:</translation>
    </message>
    <message>
        <source>Width:</source>
        <translation>Larghezza:</translation>
    </message>
    <message>
        <source>Height:</source>
        <translation>Altezza:</translation>
    </message>
    <message>
        <source>Printer Border [mm]:</source>
        <translation>Margine stampante [mm]:</translation>
    </message>
    <message>
        <source>Inverse targets</source>
        <translation>Target inversi</translation>
    </message>
    <message>
        <source>Create retro targets</source>
        <translation>Crea target retroriflettenti</translation>
    </message>
    <message>
        <source>Inscriptions</source>
        <translation>Iscrizioni</translation>
    </message>
    <message>
        <source>Import names from file:</source>
        <translation>Importa nomi da file:</translation>
    </message>
    <message>
        <source>Text upper right:</source>
        <translation>Testo in alto a destra:</translation>
    </message>
    <message>
        <source>Text lower left:</source>
        <translation>Testo in basso a sinistra:</translation>
    </message>
    <message>
        <source>Text lower right:</source>
        <translation>Testo in basso a destra:</translation>
    </message>
    <message>
        <source>Close the dialog</source>
        <translation>Chiudi la finestra</translation>
    </message>
    <message>
        <source>Open file</source>
        <translation>Apri file</translation>
    </message>
    <message>
        <source>Point names (*.txt)</source>
        <translation>Nomi dei punti (*.txt)</translation>
    </message>
    <message>
        <source>Save file</source>
        <translation>Salva file</translation>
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
        <translation>Impostazioni</translation>
    </message>
    <message>
        <source>Select directory</source>
        <translation>Seleziona cartella</translation>
    </message>
    <message>
        <source>Reset to default</source>
        <translation>Ripristina predefinito</translation>
    </message>
    <message>
        <source>Common settings</source>
        <translation>Impostazioni generali</translation>
    </message>
    <message>
        <source>Language:</source>
        <translation>Lingua:</translation>
    </message>
    <message>
        <source>English</source>
        <translation>Inglese</translation>
    </message>
    <message>
        <source>German</source>
        <translation>Tedesco</translation>
    </message>
    <message>
        <source>French</source>
        <translation>Francese</translation>
    </message>
    <message>
        <source>Italian</source>
        <translation>Italiano</translation>
    </message>
    <message>
        <source>Japanese</source>
        <translation>Giapponese</translation>
    </message>
    <message>
        <source>Spanish</source>
        <translation>Spagnolo</translation>
    </message>
    <message>
        <source>Polish</source>
        <translation>Polacco</translation>
    </message>
    <message>
        <source>Russian</source>
        <translation>Russo</translation>
    </message>
    <message>
        <source>Chinese</source>
        <translation>Cinese</translation>
    </message>
    <message>
        <source>Korean</source>
        <translation>Coreano</translation>
    </message>
    <message>
        <source>To change the language you have to restart ORQ Crest.</source>
        <translation>Per cambiare lingua è necessario riavviare ORQ Crest.</translation>
    </message>
    <message>
        <source>Theme:</source>
        <translation>Tema:</translation>
    </message>
    <message>
        <source>Dark</source>
        <translation>Scuro</translation>
    </message>
    <message>
        <source>Light</source>
        <translation>Chiaro</translation>
    </message>
    <message>
        <source>Project path:</source>
        <translation>Percorso progetti:</translation>
    </message>
    <message>
        <source>If project already exists:</source>
        <translation>Se il progetto esiste già:</translation>
    </message>
    <message>
        <source>Show message</source>
        <translation>Mostra messaggio</translation>
    </message>
    <message>
        <source>Always overwrite</source>
        <translation>Sovrascrivi sempre</translation>
    </message>
    <message>
        <source>K5 Crest:</source>
        <translation>K5 Crest:</translation>
    </message>
    <message>
        <source>Lock user interface</source>
        <translation>Blocca l’interfaccia</translation>
    </message>
    <message>
        <source>Units and decimal places</source>
        <translation>Unità e decimali</translation>
    </message>
    <message>
        <source>Data unit:</source>
        <translation>Unità dei dati:</translation>
    </message>
    <message>
        <source>Angle unit:</source>
        <translation>Unità angolare:</translation>
    </message>
    <message>
        <source>Degree</source>
        <translation>Grado</translation>
    </message>
    <message>
        <source>Gon</source>
        <translation>Gon</translation>
    </message>
    <message>
        <source>Rad</source>
        <translation>Radiante</translation>
    </message>
    <message>
        <source>Decimals of data:</source>
        <translation>Decimali dei dati:</translation>
    </message>
    <message>
        <source>Decimals of angles:</source>
        <translation>Decimali degli angoli:</translation>
    </message>
    <message>
        <source>Show target diameters:</source>
        <translation>Mostra diametri dei target:</translation>
    </message>
    <message>
        <source>Backup</source>
        <translation>Backup</translation>
    </message>
    <message>
        <source>Backup measurement images:</source>
        <translation>Backup delle immagini di misura:</translation>
    </message>
    <message>
        <source>Image backup path:</source>
        <translation>Percorso backup immagini:</translation>
    </message>
    <message>
        <source>Close the dialog</source>
        <translation>Chiudi la finestra</translation>
    </message>
    <message>
        <source>Select project directory</source>
        <translation>Seleziona cartella progetti</translation>
    </message>
    <message>
        <source>Select image backup directory</source>
        <translation>Seleziona cartella backup immagini</translation>
    </message>
</context>
<context>
    <name>QtListReferencesDA</name>
    <message>
        <source>Delete</source>
        <translation>Elimina</translation>
    </message>
</context>
<context>
    <name>QtZephDemoDA</name>
    <message>
        <source>Edit</source>
        <translation>Modifica</translation>
    </message>
    <message>
        <source>Commit</source>
        <translation>Conferma</translation>
    </message>
    <message>
        <source>Rollback</source>
        <translation>Annulla modifiche</translation>
    </message>
</context>
<context>
    <name>cORQ_WgComponentGallery</name>
    <message>
        <source>Templates</source>
        <translation>Modelli</translation>
    </message>
    <message>
        <source>Cameras</source>
        <translation>Fotocamere</translation>
    </message>
    <message>
        <source>References</source>
        <translation>Riferimenti</translation>
    </message>
    <message>
        <source>Scales</source>
        <translation>Scale</translation>
    </message>
    <message>
        <source>Adapters</source>
        <translation>Adattatori</translation>
    </message>
    <message>
        <source>CodeMaker</source>
        <translation>CodeMaker</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Impostazioni</translation>
    </message>
    <message>
        <source>About ORQ Crest</source>
        <translation>Informazioni su ORQ Crest</translation>
    </message>
</context>
<context>
    <name>cORQ_DlgComponentGallery</name>
    <message>
        <source>Component gallery</source>
        <translation>Galleria dei componenti</translation>
    </message>
</context>
<context>
    <name>cORQ_WgBase</name>
    <message>
        <source>Search</source>
        <translation>Cerca</translation>
    </message>
    <message>
        <source>List view</source>
        <translation>Vista elenco</translation>
    </message>
    <message>
        <source>Icon view</source>
        <translation>Vista icone</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Informazioni</translation>
    </message>
    <message>
        <source>Edit the %1</source>
        <translation>Modifica %1</translation>
    </message>
    <message>
        <source>Duplicate the %1</source>
        <translation>Duplica %1</translation>
    </message>
    <message>
        <source>Delete the %1</source>
        <translation>Elimina %1</translation>
    </message>
    <message>
        <source>Create new %1</source>
        <translation>Crea %1</translation>
    </message>
    <message>
        <source>Import</source>
        <translation>Importa</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>Esporta</translation>
    </message>
    <message>
        <source>Close the dialog</source>
        <translation>Chiudi la finestra</translation>
    </message>
</context>
<context>
    <name>cORQ_WgCameras</name>
    <message>
        <source>Camera</source>
        <translation>Fotocamera</translation>
    </message>
    <message>
        <source>Cameras</source>
        <translation>Fotocamere</translation>
    </message>
</context>
<context>
    <name>cORQ_WgScales</name>
    <message>
        <source>Scale</source>
        <translation>Scala</translation>
    </message>
    <message>
        <source>Scales</source>
        <translation>Scale</translation>
    </message>
</context>
<context>
    <name>cORQ_WgTemplates</name>
    <message>
        <source>Template</source>
        <translation>Modello</translation>
    </message>
    <message>
        <source>Templates</source>
        <translation>Modelli</translation>
    </message>
</context>
<context>
    <name>cORQ_WgReferences</name>
    <message>
        <source>Reference</source>
        <translation>Riferimento</translation>
    </message>
    <message>
        <source>References</source>
        <translation>Riferimenti</translation>
    </message>
</context>
<context>
    <name>cORQ_WgAdapters</name>
    <message>
        <source>Adapter</source>
        <translation>Adattatore</translation>
    </message>
    <message>
        <source>Adapters</source>
        <translation>Adattatori</translation>
    </message>
    <message>
        <source>Import</source>
        <translation>Importa</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>Esporta</translation>
    </message>
    <message>
        <source>Close the dialog</source>
        <translation>Chiudi la finestra</translation>
    </message>
</context>
</TS>
