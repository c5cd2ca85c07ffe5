<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pl">
<context>
    <name>cORQ_AboutLabel</name>
    <message>
        <source>Version %1</source>
        <translation>Wersja %1</translation>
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
        <translation>Przy wybranym rozmiarze punktu i formacie papieru żaden znacznik nie mieści się na stronie.</translation>
    </message>
    <message>
        <source>Coded targets of this kind exist only for the numbers 1 to %1.</source>
        <translation>Kodowane znaczniki tego rodzaju istnieją tylko dla numerów od 1 do %1.</translation>
    </message>
    <message>
        <source>The creation of the PS - File failed!</source>
        <translation>Nie udało się utworzyć pliku PS!</translation>
    </message>
    <message>
        <source>Not every page of the coded targets could be written.</source>
        <translation>Nie wszystkie strony kodowanych znaczników mogły zostać zapisane.</translation>
    </message>
</context>
<context>
    <name>cORQ_Instance</name>
    <message>
        <source>Millimeter</source>
        <translation>Milimetr</translation>
    </message>
    <message>
        <source>Centimeter</source>
        <translation>Centymetr</translation>
    </message>
    <message>
        <source>Decimeter</source>
        <translation>Decymetr</translation>
    </message>
    <message>
        <source>Meter</source>
        <translation>Metr</translation>
    </message>
    <message>
        <source>Inch</source>
        <translation>Cal</translation>
    </message>
    <message>
        <source>Feet</source>
        <translation>Stopa</translation>
    </message>
    <message>
        <source>Yard</source>
        <translation>Jard</translation>
    </message>
</context>
<context>
    <name>cORQ_WgAbout</name>
    <message>
        <source>Close the dialog</source>
        <translation>Zamknij okno</translation>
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
        <translation>Ustawienia</translation>
    </message>
    <message>
        <source>Bitcode of targets:</source>
        <translation>Kod bitowy znaczników:</translation>
    </message>
    <message>
        <source>12 - Bit (2 - 147)</source>
        <translation>12 bitów (2 - 147)</translation>
    </message>
    <message>
        <source>14 - Bit (2 - 516)</source>
        <translation>14 bitów (2 - 516)</translation>
    </message>
    <message>
        <source>20 - Bit (2 - %1)</source>
        <translation>20 bitów (2 - %1)</translation>
    </message>
    <message>
        <source>Specify target range:</source>
        <translation>Określ zakres znaczników:</translation>
    </message>
    <message>
        <source>From:</source>
        <translation>Od:</translation>
    </message>
    <message>
        <source>to:</source>
        <translation>do:</translation>
    </message>
    <message>
        <source>Point size [mm]:</source>
        <translation>Rozmiar punktu [mm]:</translation>
    </message>
    <message>
        <source>Center point size [mm]:</source>
        <translation>Rozmiar punktu środkowego [mm]:</translation>
    </message>
    <message>
        <source>Paper format:</source>
        <translation>Format papieru:</translation>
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
        <translation>zdefiniowany przez użytkownika</translation>
    </message>
    <message>
        <source>Paper size [mm]:</source>
        <translation>Rozmiar papieru [mm]:</translation>
    </message>
    <message>
        <source>Width:</source>
        <translation>Szerokość:</translation>
    </message>
    <message>
        <source>Height:</source>
        <translation>Wysokość:</translation>
    </message>
    <message>
        <source>Printer Border [mm]:</source>
        <translation>Margines drukarki [mm]:</translation>
    </message>
    <message>
        <source>Inverse targets</source>
        <translation>Znaczniki odwrócone</translation>
    </message>
    <message>
        <source>Create retro targets</source>
        <translation>Utwórz znaczniki retrorefleksyjne</translation>
    </message>
    <message>
        <source>Inscriptions</source>
        <translation>Napisy</translation>
    </message>
    <message>
        <source>Import names from file:</source>
        <translation>Importuj nazwy z pliku:</translation>
    </message>
    <message>
        <source>Text upper right:</source>
        <translation>Tekst u góry po prawej:</translation>
    </message>
    <message>
        <source>Text lower left:</source>
        <translation>Tekst na dole po lewej:</translation>
    </message>
    <message>
        <source>Text lower right:</source>
        <translation>Tekst na dole po prawej:</translation>
    </message>
    <message>
        <source>Close the dialog</source>
        <translation>Zamknij okno</translation>
    </message>
    <message>
        <source>Open file</source>
        <translation>Otwórz plik</translation>
    </message>
    <message>
        <source>Point names (*.txt)</source>
        <translation>Nazwy punktów (*.txt)</translation>
    </message>
    <message>
        <source>Save file</source>
        <translation>Zapisz plik</translation>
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
        <translation>Ustawienia</translation>
    </message>
    <message>
        <source>Select directory</source>
        <translation>Wybierz folder</translation>
    </message>
    <message>
        <source>Reset to default</source>
        <translation>Przywróć domyślne</translation>
    </message>
    <message>
        <source>Common settings</source>
        <translation>Ustawienia ogólne</translation>
    </message>
    <message>
        <source>Language:</source>
        <translation>Język:</translation>
    </message>
    <message>
        <source>English</source>
        <translation>Angielski</translation>
    </message>
    <message>
        <source>German</source>
        <translation>Niemiecki</translation>
    </message>
    <message>
        <source>French</source>
        <translation>Francuski</translation>
    </message>
    <message>
        <source>Italian</source>
        <translation>Włoski</translation>
    </message>
    <message>
        <source>Japanese</source>
        <translation>Japoński</translation>
    </message>
    <message>
        <source>Spanish</source>
        <translation>Hiszpański</translation>
    </message>
    <message>
        <source>Polish</source>
        <translation>Polski</translation>
    </message>
    <message>
        <source>Russian</source>
        <translation>Rosyjski</translation>
    </message>
    <message>
        <source>Chinese</source>
        <translation>Chiński</translation>
    </message>
    <message>
        <source>Korean</source>
        <translation>Koreański</translation>
    </message>
    <message>
        <source>To change the language you have to restart ORQ Crest.</source>
        <translation>Aby zmienić język, należy ponownie uruchomić ORQ Crest.</translation>
    </message>
    <message>
        <source>Theme:</source>
        <translation>Motyw:</translation>
    </message>
    <message>
        <source>Dark</source>
        <translation>Ciemny</translation>
    </message>
    <message>
        <source>Light</source>
        <translation>Jasny</translation>
    </message>
    <message>
        <source>Project path:</source>
        <translation>Ścieżka projektów:</translation>
    </message>
    <message>
        <source>If project already exists:</source>
        <translation>Jeśli projekt już istnieje:</translation>
    </message>
    <message>
        <source>Show message</source>
        <translation>Pokaż komunikat</translation>
    </message>
    <message>
        <source>Always overwrite</source>
        <translation>Zawsze nadpisuj</translation>
    </message>
    <message>
        <source>K5 Crest:</source>
        <translation>K5 Crest:</translation>
    </message>
    <message>
        <source>Lock user interface</source>
        <translation>Zablokuj interfejs</translation>
    </message>
    <message>
        <source>Units and decimal places</source>
        <translation>Jednostki i miejsca dziesiętne</translation>
    </message>
    <message>
        <source>Data unit:</source>
        <translation>Jednostka danych:</translation>
    </message>
    <message>
        <source>Angle unit:</source>
        <translation>Jednostka kąta:</translation>
    </message>
    <message>
        <source>Degree</source>
        <translation>Stopień</translation>
    </message>
    <message>
        <source>Gon</source>
        <translation>Grad</translation>
    </message>
    <message>
        <source>Rad</source>
        <translation>Radian</translation>
    </message>
    <message>
        <source>Decimals of data:</source>
        <translation>Miejsca dziesiętne danych:</translation>
    </message>
    <message>
        <source>Decimals of angles:</source>
        <translation>Miejsca dziesiętne kątów:</translation>
    </message>
    <message>
        <source>Show target diameters:</source>
        <translation>Pokaż średnice znaczników:</translation>
    </message>
    <message>
        <source>Backup</source>
        <translation>Kopia zapasowa</translation>
    </message>
    <message>
        <source>Backup measurement images:</source>
        <translation>Kopia zapasowa zdjęć pomiarowych:</translation>
    </message>
    <message>
        <source>Image backup path:</source>
        <translation>Ścieżka kopii zdjęć:</translation>
    </message>
    <message>
        <source>Close the dialog</source>
        <translation>Zamknij okno</translation>
    </message>
    <message>
        <source>Select project directory</source>
        <translation>Wybierz folder projektów</translation>
    </message>
    <message>
        <source>Select image backup directory</source>
        <translation>Wybierz folder kopii zdjęć</translation>
    </message>
</context>
<context>
    <name>QtListReferencesDA</name>
    <message>
        <source>Delete</source>
        <translation>Usuń</translation>
    </message>
</context>
<context>
    <name>QtZephDemoDA</name>
    <message>
        <source>Edit</source>
        <translation>Edytuj</translation>
    </message>
    <message>
        <source>Commit</source>
        <translation>Zatwierdź</translation>
    </message>
    <message>
        <source>Rollback</source>
        <translation>Wycofaj</translation>
    </message>
</context>
<context>
    <name>cORQ_WgComponentGallery</name>
    <message>
        <source>Templates</source>
        <translation>Szablony</translation>
    </message>
    <message>
        <source>Cameras</source>
        <translation>Kamery</translation>
    </message>
    <message>
        <source>References</source>
        <translation>Referencje</translation>
    </message>
    <message>
        <source>Scales</source>
        <translation>Skale</translation>
    </message>
    <message>
        <source>Adapters</source>
        <translation>Adaptery</translation>
    </message>
    <message>
        <source>CodeMaker</source>
        <translation>CodeMaker</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Ustawienia</translation>
    </message>
    <message>
        <source>About ORQ Crest</source>
        <translation>O programie ORQ Crest</translation>
    </message>
</context>
<context>
    <name>cORQ_DlgComponentGallery</name>
    <message>
        <source>Component gallery</source>
        <translation>Galeria komponentów</translation>
    </message>
</context>
<context>
    <name>cORQ_WgBase</name>
    <message>
        <source>Search</source>
        <translation>Szukaj</translation>
    </message>
    <message>
        <source>List view</source>
        <translation>Widok listy</translation>
    </message>
    <message>
        <source>Icon view</source>
        <translation>Widok ikon</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Informacje</translation>
    </message>
    <message>
        <source>Edit the %1</source>
        <translation>Edytuj: %1</translation>
    </message>
    <message>
        <source>Duplicate the %1</source>
        <translation>Powiel: %1</translation>
    </message>
    <message>
        <source>Delete the %1</source>
        <translation>Usuń: %1</translation>
    </message>
    <message>
        <source>Create new %1</source>
        <translation>Utwórz: %1</translation>
    </message>
    <message>
        <source>Import</source>
        <translation>Importuj</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>Eksportuj</translation>
    </message>
    <message>
        <source>Close the dialog</source>
        <translation>Zamknij okno</translation>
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
        <translation>Kamery</translation>
    </message>
</context>
<context>
    <name>cORQ_WgScales</name>
    <message>
        <source>Scale</source>
        <translation>Skala</translation>
    </message>
    <message>
        <source>Scales</source>
        <translation>Skale</translation>
    </message>
</context>
<context>
    <name>cORQ_WgTemplates</name>
    <message>
        <source>Template</source>
        <translation>Szablon</translation>
    </message>
    <message>
        <source>Templates</source>
        <translation>Szablony</translation>
    </message>
</context>
<context>
    <name>cORQ_WgReferences</name>
    <message>
        <source>Reference</source>
        <translation>Referencja</translation>
    </message>
    <message>
        <source>References</source>
        <translation>Referencje</translation>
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
        <translation>Adaptery</translation>
    </message>
    <message>
        <source>Import</source>
        <translation>Importuj</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>Eksportuj</translation>
    </message>
    <message>
        <source>Close the dialog</source>
        <translation>Zamknij okno</translation>
    </message>
</context>
</TS>
