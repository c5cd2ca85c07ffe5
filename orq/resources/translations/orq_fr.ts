<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr">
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
        <translation>Aucune cible ne tient sur la page avec la taille de point et le format de papier choisis.</translation>
    </message>
    <message>
        <source>Coded targets of this kind exist only for the numbers 1 to %1.</source>
        <translation>Les cibles codées de ce type n’existent que pour les numéros 1 à %1.</translation>
    </message>
    <message>
        <source>The creation of the PS - File failed!</source>
        <translation>La création du fichier PS a échoué !</translation>
    </message>
    <message>
        <source>Not every page of the coded targets could be written.</source>
        <translation>Toutes les pages de cibles codées n’ont pas pu être écrites.</translation>
    </message>
</context>
<context>
    <name>cORQ_Instance</name>
    <message>
        <source>Millimeter</source>
        <translation>Millimètre</translation>
    </message>
    <message>
        <source>Centimeter</source>
        <translation>Centimètre</translation>
    </message>
    <message>
        <source>Decimeter</source>
        <translation>Décimètre</translation>
    </message>
    <message>
        <source>Meter</source>
        <translation>Mètre</translation>
    </message>
    <message>
        <source>Inch</source>
        <translation>Pouce</translation>
    </message>
    <message>
        <source>Feet</source>
        <translation>Pied</translation>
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
        <translation>Fermer la boîte de dialogue</translation>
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
        <translation>Paramètres</translation>
    </message>
    <message>
        <source>Bitcode of targets:</source>
        <translation>Code binaire des cibles :</translation>
    </message>
    <message>
        <source>12 - Bit (2 - 147)</source>
        <translation>12 bits (2 - 147)</translation>
    </message>
    <message>
        <source>14 - Bit (2 - 516)</source>
        <translation>14 bits (2 - 516)</translation>
    </message>
    <message>
        <source>20 - Bit (2 - %1)</source>
        <translation>20 bits (2 - %1)</translation>
    </message>
    <message>
        <source>Specify target range:</source>
        <translation>Définir la plage de cibles :</translation>
    </message>
    <message>
        <source>From:</source>
        <translation>De :</translation>
    </message>
    <message>
        <source>to:</source>
        <translation>à :</translation>
    </message>
    <message>
        <source>Point size [mm]:</source>
        <translation>Taille du point [mm] :</translation>
    </message>
    <message>
        <source>Center point size [mm]:</source>
        <translation>Taille du point central [mm] :</translation>
    </message>
    <message>
        <source>Paper format:</source>
        <translation>Format de papier :</translation>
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
        <translation>personnalisé</translation>
    </message>
    <message>
        <source>Paper size [mm]:</source>
        <translation>Taille du papier [mm] :</translation>
    </message>
    <message>
        <source>Width:</source>
        <translation>Largeur :</translation>
    </message>
    <message>
        <source>Height:</source>
        <translation>Hauteur :</translation>
    </message>
    <message>
        <source>Printer Border [mm]:</source>
        <translation>Marge d’impression [mm] :</translation>
    </message>
    <message>
        <source>Inverse targets</source>
        <translation>Cibles inversées</translation>
    </message>
    <message>
        <source>Create retro targets</source>
        <translation>Créer des cibles rétroréfléchissantes</translation>
    </message>
    <message>
        <source>Inscriptions</source>
        <translation>Inscriptions</translation>
    </message>
    <message>
        <source>Import names from file:</source>
        <translation>Importer les noms depuis un fichier :</translation>
    </message>
    <message>
        <source>Text upper right:</source>
        <translation>Texte en haut à droite :</translation>
    </message>
    <message>
        <source>Text lower left:</source>
        <translation>Texte en bas à gauche :</translation>
    </message>
    <message>
        <source>Text lower right:</source>
        <translation>Texte en bas à droite :</translation>
    </message>
    <message>
        <source>Close the dialog</source>
        <translation>Fermer la boîte de dialogue</translation>
    </message>
    <message>
        <source>Open file</source>
        <translation>Ouvrir un fichier</translation>
    </message>
    <message>
        <source>Point names (*.txt)</source>
        <translation>Noms de points (*.txt)</translation>
    </message>
    <message>
        <source>Save file</source>
        <translation>Enregistrer le fichier</translation>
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
        <translation>Paramètres</translation>
    </message>
    <message>
        <source>Select directory</source>
        <translation>Choisir un dossier</translation>
    </message>
    <message>
        <source>Reset to default</source>
        <translation>Rétablir la valeur par défaut</translation>
    </message>
    <message>
        <source>Common settings</source>
        <translation>Paramètres généraux</translation>
    </message>
    <message>
        <source>Language:</source>
        <translation>Langue :</translation>
    </message>
    <message>
        <source>English</source>
        <translation>Anglais</translation>
    </message>
    <message>
        <source>German</source>
        <translation>Allemand</translation>
    </message>
    <message>
        <source>French</source>
        <translation>Français</translation>
    </message>
    <message>
        <source>Italian</source>
        <translation>Italien</translation>
    </message>
    <message>
        <source>Japanese</source>
        <translation>Japonais</translation>
    </message>
    <message>
        <source>Spanish</source>
        <translation>Espagnol</translation>
    </message>
    <message>
        <source>Polish</source>
        <translation>Polonais</translation>
    </message>
    <message>
        <source>Russian</source>
        <translation>Russe</translation>
    </message>
    <message>
        <source>Chinese</source>
        <translation>Chinois</translation>
    </message>
    <message>
        <source>Korean</source>
        <translation>Coréen</translation>
    </message>
    <message>
        <source>To change the language you have to restart ORQ Crest.</source>
        <translation>Pour changer de langue, vous devez redémarrer ORQ Crest.</translation>
    </message>
    <message>
        <source>Theme:</source>
        <translation>Thème :</translation>
    </message>
    <message>
        <source>Dark</source>
        <translation>Sombre</translation>
    </message>
    <message>
        <source>Light</source>
        <translation>Clair</translation>
    </message>
    <message>
        <source>Project path:</source>
        <translation>Dossier des projets :</translation>
    </message>
    <message>
        <source>If project already exists:</source>
        <translation>Si le projet existe déjà :</translation>
    </message>
    <message>
        <source>Show message</source>
        <translation>Afficher un message</translation>
    </message>
    <message>
        <source>Always overwrite</source>
        <translation>Toujours écraser</translation>
    </message>
    <message>
        <source>K5 Crest:</source>
        <translation>K5 Crest :</translation>
    </message>
    <message>
        <source>Lock user interface</source>
        <translation>Verrouiller l’interface</translation>
    </message>
    <message>
        <source>Units and decimal places</source>
        <translation>Unités et décimales</translation>
    </message>
    <message>
        <source>Data unit:</source>
        <translation>Unité des données :</translation>
    </message>
    <message>
        <source>Angle unit:</source>
        <translation>Unité d’angle :</translation>
    </message>
    <message>
        <source>Degree</source>
        <translation>Degré</translation>
    </message>
    <message>
        <source>Gon</source>
        <translation>Grade</translation>
    </message>
    <message>
        <source>Rad</source>
        <translation>Radian</translation>
    </message>
    <message>
        <source>Decimals of data:</source>
        <translation>Décimales des données :</translation>
    </message>
    <message>
        <source>Decimals of angles:</source>
        <translation>Décimales des angles :</translation>
    </message>
    <message>
        <source>Show target diameters:</source>
        <translation>Afficher le diamètre des cibles :</translation>
    </message>
    <message>
        <source>Backup</source>
        <translation>Sauvegarde</translation>
    </message>
    <message>
        <source>Backup measurement images:</source>
        <translation>Sauvegarder les images de mesure :</translation>
    </message>
    <message>
        <source>Image backup path:</source>
        <translation>Dossier de sauvegarde des images :</translation>
    </message>
    <message>
        <source>Close the dialog</source>
        <translation>Fermer la boîte de dialogue</translation>
    </message>
    <message>
        <source>Select project directory</source>
        <translation>Choisir le dossier des projets</translation>
    </message>
    <message>
        <source>Select image backup directory</source>
        <translation>Choisir le dossier de sauvegarde des images</translation>
    </message>
</context>
<context>
    <name>QtListReferencesDA</name>
    <message>
        <source>Delete</source>
        <translation>Supprimer</translation>
    </message>
</context>
<context>
    <name>QtZephDemoDA</name>
    <message>
        <source>Edit</source>
        <translation>Modifier</translation>
    </message>
    <message>
        <source>Commit</source>
        <translation>Valider</translation>
    </message>
    <message>
        <source>Rollback</source>
        <translation>Annuler les modifications</translation>
    </message>
</context>
<context>
    <name>cORQ_WgComponentGallery</name>
    <message>
        <source>Templates</source>
        <translation>Modèles</translation>
    </message>
    <message>
        <source>Cameras</source>
        <translation>Caméras</translation>
    </message>
    <message>
        <source>References</source>
        <translation>Références</translation>
    </message>
    <message>
        <source>Scales</source>
        <translation>Échelles</translation>
    </message>
    <message>
        <source>Adapters</source>
        <translation>Adaptateurs</translation>
    </message>
    <message>
        <source>CodeMaker</source>
        <translation>CodeMaker</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Paramètres</translation>
    </message>
    <message>
        <source>About ORQ Crest</source>
        <translation>À propos de ORQ Crest</translation>
    </message>
</context>
<context>
    <name>cORQ_DlgComponentGallery</name>
    <message>
        <source>Component gallery</source>
        <translation>Galerie de composants</translation>
    </message>
</context>
<context>
    <name>cORQ_WgBase</name>
    <message>
        <source>Search</source>
        <translation>Rechercher</translation>
    </message>
    <message>
        <source>List view</source>
        <translation>Vue en liste</translation>
    </message>
    <message>
        <source>Icon view</source>
        <translation>Vue en icônes</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Informations</translation>
    </message>
    <message>
        <source>Edit the %1</source>
        <translation>Modifier %1</translation>
    </message>
    <message>
        <source>Duplicate the %1</source>
        <translation>Dupliquer %1</translation>
    </message>
    <message>
        <source>Delete the %1</source>
        <translation>Supprimer %1</translation>
    </message>
    <message>
        <source>Create new %1</source>
        <translation>Créer %1</translation>
    </message>
    <message>
        <source>Import</source>
        <translation>Importer</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>Exporter</translation>
    </message>
    <message>
        <source>Close the dialog</source>
        <translation>Fermer la boîte de dialogue</translation>
    </message>
</context>
<context>
    <name>cORQ_WgCameras</name>
    <message>
        <source>Camera</source>
        <translation>Caméra</translation>
    </message>
    <message>
        <source>Cameras</source>
        <translation>Caméras</translation>
    </message>
</context>
<context>
    <name>cORQ_WgScales</name>
    <message>
        <source>Scale</source>
        <translation>Échelle</translation>
    </message>
    <message>
        <source>Scales</source>
        <translation>Échelles</translation>
    </message>
</context>
<context>
    <name>cORQ_WgTemplates</name>
    <message>
        <source>Template</source>
        <translation>Modèle</translation>
    </message>
    <message>
        <source>Templates</source>
        <translation>Modèles</translation>
    </message>
</context>
<context>
    <name>cORQ_WgReferences</name>
    <message>
        <source>Reference</source>
        <translation>Référence</translation>
    </message>
    <message>
        <source>References</source>
        <translation>Références</translation>
    </message>
</context>
<context>
    <name>cORQ_WgAdapters</name>
    <message>
        <source>Adapter</source>
        <translation>Adaptateur</translation>
    </message>
    <message>
        <source>Adapters</source>
        <translation>Adaptateurs</translation>
    </message>
    <message>
        <source>Import</source>
        <translation>Importer</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>Exporter</translation>
    </message>
    <message>
        <source>Close the dialog</source>
        <translation>Fermer la boîte de dialogue</translation>
    </message>
</context>
</TS>
