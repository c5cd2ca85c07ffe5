<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja">
<context>
    <name>cORQ_AboutLabel</name>
    <message>
        <source>Version %1</source>
        <translation>バージョン %1</translation>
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
        <translation>選択したポイントサイズと用紙サイズでは、ページにターゲットが収まりません。</translation>
    </message>
    <message>
        <source>Coded targets of this kind exist only for the numbers 1 to %1.</source>
        <translation>この種類のコードターゲットは番号 1 から %1 までしかありません。</translation>
    </message>
    <message>
        <source>The creation of the PS - File failed!</source>
        <translation>PS ファイルを作成できませんでした。</translation>
    </message>
    <message>
        <source>Not every page of the coded targets could be written.</source>
        <translation>コードターゲットの一部のページを書き込めませんでした。</translation>
    </message>
</context>
<context>
    <name>cORQ_Instance</name>
    <message>
        <source>Millimeter</source>
        <translation>ミリメートル</translation>
    </message>
    <message>
        <source>Centimeter</source>
        <translation>センチメートル</translation>
    </message>
    <message>
        <source>Decimeter</source>
        <translation>デシメートル</translation>
    </message>
    <message>
        <source>Meter</source>
        <translation>メートル</translation>
    </message>
    <message>
        <source>Inch</source>
        <translation>インチ</translation>
    </message>
    <message>
        <source>Feet</source>
        <translation>フィート</translation>
    </message>
    <message>
        <source>Yard</source>
        <translation>ヤード</translation>
    </message>
</context>
<context>
    <name>cORQ_WgAbout</name>
    <message>
        <source>Close the dialog</source>
        <translation>ダイアログを閉じる</translation>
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
        <translation>設定</translation>
    </message>
    <message>
        <source>Bitcode of targets:</source>
        <translation>ターゲットのビットコード:</translation>
    </message>
    <message>
        <source>12 - Bit (2 - 147)</source>
        <translation>12 ビット (2 - 147)</translation>
    </message>
    <message>
        <source>14 - Bit (2 - 516)</source>
        <translation>14 ビット (2 - 516)</translation>
    </message>
    <message>
        <source>20 - Bit (2 - %1)</source>
        <translation>20 ビット (2 - %1)</translation>
    </message>
    <message>
        <source>Specify target range:</source>
        <translation>ターゲット範囲を指定:</translation>
    </message>
    <message>
        <source>From:</source>
        <translation>開始:</translation>
    </message>
    <message>
        <source>to:</source>
        <translation>終了:</translation>
    </message>
    <message>
        <source>Point size [mm]:</source>
        <translation>ポイントサイズ [mm]:</translation>
    </message>
    <message>
        <source>Center point size [mm]:</source>
        <translation>中心点サイズ [mm]:</translation>
    </message>
    <message>
        <source>Paper format:</source>
        <translation>用紙サイズ:</translation>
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
        <translation>Zweckform J8177 (99.1 x 42.3 mm)</translation>
    </message>
    <message>
        <source>Herma 5056 (96,5 x 42,3 mm)</source>
        <translation>Herma 5056 (96.5 x 42.3 mm)</translation>
    </message>
    <message>
        <source>user defined</source>
        <translation>ユーザー定義</translation>
    </message>
    <message>
        <source>Paper size [mm]:</source>
        <translation>用紙寸法 [mm]:</translation>
    </message>
    <message>
        <source>Width:</source>
        <translation>幅:</translation>
    </message>
    <message>
        <source>Height:</source>
        <translation>高さ:</translation>
    </message>
    <message>
        <source>Printer Border [mm]:</source>
        <translation>プリンター余白 [mm]:</translation>
    </message>
    <message>
        <source>Inverse targets</source>
        <translation>反転ターゲット</translation>
    </message>
    <message>
        <source>Create retro targets</source>
        <translation>再帰反射ターゲットを作成</translation>
    </message>
    <message>
        <source>Inscriptions</source>
        <translation>文字</translation>
    </message>
    <message>
        <source>Import names from file:</source>
        <translation>ファイルから名前を読み込む:</translation>
    </message>
    <message>
        <source>Text upper right:</source>
        <translation>右上のテキスト:</translation>
    </message>
    <message>
        <source>Text lower left:</source>
        <translation>左下のテキスト:</translation>
    </message>
    <message>
        <source>Text lower right:</source>
        <translation>右下のテキスト:</translation>
    </message>
    <message>
        <source>Close the dialog</source>
        <translation>ダイアログを閉じる</translation>
    </message>
    <message>
        <source>Open file</source>
        <translation>ファイルを開く</translation>
    </message>
    <message>
        <source>Point names (*.txt)</source>
        <translation>点名 (*.txt)</translation>
    </message>
    <message>
        <source>Save file</source>
        <translation>ファイルを保存</translation>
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
        <translation>設定</translation>
    </message>
    <message>
        <source>Select directory</source>
        <translation>フォルダーを選択</translation>
    </message>
    <message>
        <source>Reset to default</source>
        <translation>既定値に戻す</translation>
    </message>
    <message>
        <source>Common settings</source>
        <translation>共通設定</translation>
    </message>
    <message>
        <source>Language:</source>
        <translation>言語:</translation>
    </message>
    <message>
        <source>English</source>
        <translation>英語</translation>
    </message>
    <message>
        <source>German</source>
        <translation>ドイツ語</translation>
    </message>
    <message>
        <source>French</source>
        <translation>フランス語</translation>
    </message>
    <message>
        <source>Italian</source>
        <translation>イタリア語</translation>
    </message>
    <message>
        <source>Japanese</source>
        <translation>日本語</translation>
    </message>
    <message>
        <source>Spanish</source>
        <translation>スペイン語</translation>
    </message>
    <message>
        <source>Polish</source>
        <translation>ポーランド語</translation>
    </message>
    <message>
        <source>Russian</source>
        <translation>ロシア語</translation>
    </message>
    <message>
        <source>Chinese</source>
        <translation>中国語</translation>
    </message>
    <message>
        <source>Korean</source>
        <translation>韓国語</translation>
    </message>
    <message>
        <source>To change the language you have to restart ORQ Crest.</source>
        <translation>言語を変更するには ORQ Crest を再起動してください。</translation>
    </message>
    <message>
        <source>Theme:</source>
        <translation>テーマ:</translation>
    </message>
    <message>
        <source>Dark</source>
        <translation>ダーク</translation>
    </message>
    <message>
        <source>Light</source>
        <translation>ライト</translation>
    </message>
    <message>
        <source>Project path:</source>
        <translation>プロジェクトのパス:</translation>
    </message>
    <message>
        <source>If project already exists:</source>
        <translation>プロジェクトが既に存在する場合:</translation>
    </message>
    <message>
        <source>Show message</source>
        <translation>メッセージを表示</translation>
    </message>
    <message>
        <source>Always overwrite</source>
        <translation>常に上書き</translation>
    </message>
    <message>
        <source>K5 Crest:</source>
        <translation>K5 Crest:</translation>
    </message>
    <message>
        <source>Lock user interface</source>
        <translation>ユーザーインターフェースをロック</translation>
    </message>
    <message>
        <source>Units and decimal places</source>
        <translation>単位と小数点以下の桁数</translation>
    </message>
    <message>
        <source>Data unit:</source>
        <translation>データの単位:</translation>
    </message>
    <message>
        <source>Angle unit:</source>
        <translation>角度の単位:</translation>
    </message>
    <message>
        <source>Degree</source>
        <translation>度</translation>
    </message>
    <message>
        <source>Gon</source>
        <translation>グラード</translation>
    </message>
    <message>
        <source>Rad</source>
        <translation>ラジアン</translation>
    </message>
    <message>
        <source>Decimals of data:</source>
        <translation>データの小数桁数:</translation>
    </message>
    <message>
        <source>Decimals of angles:</source>
        <translation>角度の小数桁数:</translation>
    </message>
    <message>
        <source>Show target diameters:</source>
        <translation>ターゲット径を表示:</translation>
    </message>
    <message>
        <source>Backup</source>
        <translation>バックアップ</translation>
    </message>
    <message>
        <source>Backup measurement images:</source>
        <translation>測定画像をバックアップ:</translation>
    </message>
    <message>
        <source>Image backup path:</source>
        <translation>画像バックアップのパス:</translation>
    </message>
    <message>
        <source>Close the dialog</source>
        <translation>ダイアログを閉じる</translation>
    </message>
    <message>
        <source>Select project directory</source>
        <translation>プロジェクトフォルダーを選択</translation>
    </message>
    <message>
        <source>Select image backup directory</source>
        <translation>画像バックアップフォルダーを選択</translation>
    </message>
</context>
<context>
    <name>QtListReferencesDA</name>
    <message>
        <source>Delete</source>
        <translation>削除</translation>
    </message>
</context>
<context>
    <name>QtZephDemoDA</name>
    <message>
        <source>Edit</source>
        <translation>編集</translation>
    </message>
    <message>
        <source>Commit</source>
        <translation>確定</translation>
    </message>
    <message>
        <source>Rollback</source>
        <translation>取り消し</translation>
    </message>
</context>
<context>
    <name>cORQ_WgComponentGallery</name>
    <message>
        <source>Templates</source>
        <translation>テンプレート</translation>
    </message>
    <message>
        <source>Cameras</source>
        <translation>カメラ</translation>
    </message>
    <message>
        <source>References</source>
        <translation>リファレンス</translation>
    </message>
    <message>
        <source>Scales</source>
        <translation>スケール</translation>
    </message>
    <message>
        <source>Adapters</source>
        <translation>アダプター</translation>
    </message>
    <message>
        <source>CodeMaker</source>
        <translation>CodeMaker</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>設定</translation>
    </message>
    <message>
        <source>About ORQ Crest</source>
        <translation>ORQ Crest について</translation>
    </message>
</context>
<context>
    <name>cORQ_DlgComponentGallery</name>
    <message>
        <source>Component gallery</source>
        <translation>コンポーネントギャラリー</translation>
    </message>
</context>
<context>
    <name>cORQ_WgBase</name>
    <message>
        <source>Search</source>
        <translation>検索</translation>
    </message>
    <message>
        <source>List view</source>
        <translation>リスト表示</translation>
    </message>
    <message>
        <source>Icon view</source>
        <translation>アイコン表示</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>情報</translation>
    </message>
    <message>
        <source>Edit the %1</source>
        <translation>%1 を編集</translation>
    </message>
    <message>
        <source>Duplicate the %1</source>
        <translation>%1 を複製</translation>
    </message>
    <message>
        <source>Delete the %1</source>
        <translation>%1 を削除</translation>
    </message>
    <message>
        <source>Create new %1</source>
        <translation>%1 を新規作成</translation>
    </message>
    <message>
        <source>Import</source>
        <translation>インポート</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>エクスポート</translation>
    </message>
    <message>
        <source>Close the dialog</source>
        <translation>ダイアログを閉じる</translation>
    </message>
</context>
<context>
    <name>cORQ_WgCameras</name>
    <message>
        <source>Camera</source>
        <translation>カメラ</translation>
    </message>
    <message>
        <source>Cameras</source>
        <translation>カメラ</translation>
    </message>
</context>
<context>
    <name>cORQ_WgScales</name>
    <message>
        <source>Scale</source>
        <translation>スケール</translation>
    </message>
    <message>
        <source>Scales</source>
        <translation>スケール</translation>
    </message>
</context>
<context>
    <name>cORQ_WgTemplates</name>
    <message>
        <source>Template</source>
        <translation>テンプレート</translation>
    </message>
    <message>
        <source>Templates</source>
        <translation>テンプレート</translation>
    </message>
</context>
<context>
    <name>cORQ_WgReferences</name>
    <message>
        <source>Reference</source>
        <translation>リファレンス</translation>
    </message>
    <message>
        <source>References</source>
        <translation>リファレンス</translation>
    </message>
</context>
<context>
    <name>cORQ_WgAdapters</name>
    <message>
        <source>Adapter</source>
        <translation>アダプター</translation>
    </message>
    <message>
        <source>Adapters</source>
        <translation>アダプター</translation>
    </message>
    <message>
        <source>Import</source>
        <translation>インポート</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>エクスポート</translation>
    </message>
    <message>
        <source>Close the dialog</source>
        <translation>ダイアログを閉じる</translation>
    </message>
</context>
</TS>
