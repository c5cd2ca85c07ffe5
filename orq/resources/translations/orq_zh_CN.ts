<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>cORQ_AboutLabel</name>
    <message>
        <source>Version %1</source>
        <translation>版本 %1</translation>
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
        <translation>使用所选的点尺寸和纸张格式，页面上放不下任何标志。</translation>
    </message>
    <message>
        <source>Coded targets of this kind exist only for the numbers 1 to %1.</source>
        <translation>此类编码标志仅适用于编号 1 至 %1。</translation>
    </message>
    <message>
        <source>The creation of the PS - File failed!</source>
        <translation>创建 PS 文件失败！</translation>
    </message>
    <message>
        <source>Not every page of the coded targets could be written.</source>
        <translation>编码标志的部分页面无法写入。</translation>
    </message>
</context>
<context>
    <name>cORQ_Instance</name>
    <message>
        <source>Millimeter</source>
        <translation>毫米</translation>
    </message>
    <message>
        <source>Centimeter</source>
        <translation>厘米</translation>
    </message>
    <message>
        <source>Decimeter</source>
        <translation>分米</translation>
    </message>
    <message>
        <source>Meter</source>
        <translation>米</translation>
    </message>
    <message>
        <source>Inch</source>
        <translation>英寸</translation>
    </message>
    <message>
        <source>Feet</source>
        <translation>英尺</translation>
    </message>
    <message>
        <source>Yard</source>
        <translation>码</translation>
    </message>
</context>
<context>
    <name>cORQ_WgAbout</name>
    <message>
        <source>Close the dialog</source>
        <translation>关闭对话框</translation>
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
        <translation>设置</translation>
    </message>
    <message>
        <source>Bitcode of targets:</source>
        <translation>标志位码：</translation>
    </message>
    <message>
        <source>12 - Bit (2 - 147)</source>
        <translation>12 位 (2 - 147)</translation>
    </message>
    <message>
        <source>14 - Bit (2 - 516)</source>
        <translation>14 位 (2 - 516)</translation>
    </message>
    <message>
        <source>20 - Bit (2 - %1)</source>
        <translation>20 位 (2 - %1)</translation>
    </message>
    <message>
        <source>Specify target range:</source>
        <translation>指定标志范围：</translation>
    </message>
    <message>
        <source>From:</source>
        <translation>从：</translation>
    </message>
    <message>
        <source>to:</source>
        <translation>到：</translation>
    </message>
    <message>
        <source>Point size [mm]:</source>
        <translation>点尺寸 [mm]：</translation>
    </message>
    <message>
        <source>Center point size [mm]:</source>
        <translation>中心点尺寸 [mm]：</translation>
    </message>
    <message>
        <source>Paper format:</source>
        <translation>纸张格式：</translation>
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
        <translation>用户定义</translation>
    </message>
    <message>
        <source>Paper size [mm]:</source>
        <translation>纸张尺寸 [mm]：</translation>
    </message>
    <message>
        <source>Width:</source>
        <translation>宽度：</translation>
    </message>
    <message>
        <source>Height:</source>
        <translation>高度：</translation>
    </message>
    <message>
        <source>Printer Border [mm]:</source>
        <translation>打印机边距 [mm]：</translation>
    </message>
    <message>
        <source>Inverse targets</source>
        <translation>反色标志</translation>
    </message>
    <message>
        <source>Create retro targets</source>
        <translation>创建回光反射标志</translation>
    </message>
    <message>
        <source>Inscriptions</source>
        <translation>标注</translation>
    </message>
    <message>
        <source>Import names from file:</source>
        <translation>从文件导入名称：</translation>
    </message>
    <message>
        <source>Text upper right:</source>
        <translation>右上文本：</translation>
    </message>
    <message>
        <source>Text lower left:</source>
        <translation>左下文本：</translation>
    </message>
    <message>
        <source>Text lower right:</source>
        <translation>右下文本：</translation>
    </message>
    <message>
        <source>Close the dialog</source>
        <translation>关闭对话框</translation>
    </message>
    <message>
        <source>Open file</source>
        <translation>打开文件</translation>
    </message>
    <message>
        <source>Point names (*.txt)</source>
        <translation>点名称 (*.txt)</translation>
    </message>
    <message>
        <source>Save file</source>
        <translation>保存文件</translation>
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
        <translation>设置</translation>
    </message>
    <message>
        <source>Select directory</source>
        <translation>选择文件夹</translation>
    </message>
    <message>
        <source>Reset to default</source>
        <translation>恢复默认值</translation>
    </message>
    <message>
        <source>Common settings</source>
        <translation>常规设置</translation>
    </message>
    <message>
        <source>Language:</source>
        <translation>语言：</translation>
    </message>
    <message>
        <source>English</source>
        <translation>英语</translation>
    </message>
    <message>
        <source>German</source>
        <translation>德语</translation>
    </message>
    <message>
        <source>French</source>
        <translation>法语</translation>
    </message>
    <message>
        <source>Italian</source>
        <translation>意大利语</translation>
    </message>
    <message>
        <source>Japanese</source>
        <translation>日语</translation>
    </message>
    <message>
        <source>Spanish</source>
        <translation>西班牙语</translation>
    </message>
    <message>
        <source>Polish</source>
        <translation>波兰语</translation>
    </message>
    <message>
        <source>Russian</source>
        <translation>俄语</translation>
    </message>
    <message>
        <source>Chinese</source>
        <translation>中文</translation>
    </message>
    <message>
        <source>Korean</source>
        <translation>韩语</translation>
    </message>
    <message>
        <source>To change the language you have to restart ORQ Crest.</source>
        <translation>要更改语言，必须重新启动 ORQ Crest。</translation>
    </message>
    <message>
        <source>Theme:</source>
        <translation>主题：</translation>
    </message>
    <message>
        <source>Dark</source>
        <translation>深色</translation>
    </message>
    <message>
        <source>Light</source>
        <translation>浅色</translation>
    </message>
    <message>
        <source>Project path:</source>
        <translation>项目路径：</translation>
    </message>
    <message>
        <source>If project already exists:</source>
        <translation>如果项目已存在：</translation>
    </message>
    <message>
        <source>Show message</source>
        <translation>显示消息</translation>
    </message>
    <message>
        <source>Always overwrite</source>
        <translation>始终覆盖</translation>
    </message>
    <message>
        <source>K5 Crest:</source>
        <translation>K5 Crest：</translation>
    </message>
    <message>
        <source>Lock user interface</source>
        <translation>锁定用户界面</translation>
    </message>
    <message>
        <source>Units and decimal places</source>
        <translation>单位和小数位数</translation>
    </message>
    <message>
        <source>Data unit:</source>
        <translation>数据单位：</translation>
    </message>
    <message>
        <source>Angle unit:</source>
        <translation>角度单位：</translation>
    </message>
    <message>
        <source>Degree</source>
        <translation>度</translation>
    </message>
    <message>
        <source>Gon</source>
        <translation>百分度</translation>
    </message>
    <message>
        <source>Rad</source>
        <translation>弧度</translation>
    </message>
    <message>
        <source>Decimals of data:</source>
        <translation>数据小数位数：</translation>
    </message>
    <message>
        <source>Decimals of angles:</source>
        <translation>角度小数位数：</translation>
    </message>
    <message>
        <source>Show target diameters:</source>
        <translation>显示标志直径：</translation>
    </message>
    <message>
        <source>Backup</source>
        <translation>备份</translation>
    </message>
    <message>
        <source>Backup measurement images:</source>
        <translation>备份测量图像：</translation>
    </message>
    <message>
        <source>Image backup path:</source>
        <translation>图像备份路径：</translation>
    </message>
    <message>
        <source>Close the dialog</source>
        <translation>关闭对话框</translation>
    </message>
    <message>
        <source>Select project directory</source>
        <translation>选择项目文件夹</translation>
    </message>
    <message>
        <source>Select image backup directory</source>
        <translation>选择图像备份文件夹</translation>
    </message>
</context>
<context>
    <name>QtListReferencesDA</name>
    <message>
        <source>Delete</source>
        <translation>删除</translation>
    </message>
</context>
<context>
    <name>QtZephDemoDA</name>
    <message>
        <source>Edit</source>
        <translation>编辑</translation>
    </message>
    <message>
        <source>Commit</source>
        <translation>提交</translation>
    </message>
    <message>
        <source>Rollback</source>
        <translation>回滚</translation>
    </message>
</context>
<context>
    <name>cORQ_WgComponentGallery</name>
    <message>
        <source>Templates</source>
        <translation>模板</translation>
    </message>
    <message>
        <source>Cameras</source>
        <translation>相机</translation>
    </message>
    <message>
        <source>References</source>
        <translation>参考</translation>
    </message>
    <message>
        <source>Scales</source>
        <translation>比例尺</translation>
    </message>
    <message>
        <source>Adapters</source>
        <translation>适配器</translation>
    </message>
    <message>
        <source>CodeMaker</source>
        <translation>CodeMaker</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>About ORQ Crest</source>
        <translation>关于 ORQ Crest</translation>
    </message>
</context>
<context>
    <name>cORQ_DlgComponentGallery</name>
    <message>
        <source>Component gallery</source>
        <translation>组件库</translation>
    </message>
</context>
<context>
    <name>cORQ_WgBase</name>
    <message>
        <source>Search</source>
        <translation>搜索</translation>
    </message>
    <message>
        <source>List view</source>
        <translation>列表视图</translation>
    </message>
    <message>
        <source>Icon view</source>
        <translation>图标视图</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>信息</translation>
    </message>
    <message>
        <source>Edit the %1</source>
        <translation>编辑%1</translation>
    </message>
    <message>
        <source>Duplicate the %1</source>
        <translation>复制%1</translation>
    </message>
    <message>
        <source>Delete the %1</source>
        <translation>删除%1</translation>
    </message>
    <message>
        <source>Create new %1</source>
        <translation>新建%1</translation>
    </message>
    <message>
        <source>Import</source>
        <translation>导入</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>导出</translation>
    </message>
    <message>
        <source>Close the dialog</source>
        <translation>关闭对话框</translation>
    </message>
</context>
<context>
    <name>cORQ_WgCameras</name>
    <message>
        <source>Camera</source>
        <translation>相机</translation>
    </message>
    <message>
        <source>Cameras</source>
        <translation>相机</translation>
    </message>
</context>
<context>
    <name>cORQ_WgScales</name>
    <message>
        <source>Scale</source>
        <translation>比例尺</translation>
    </message>
    <message>
        <source>Scales</source>
        <translation>比例尺</translation>
    </message>
</context>
<context>
    <name>cORQ_WgTemplates</name>
    <message>
        <source>Template</source>
        <translation>模板</translation>
    </message>
    <message>
        <source>Templates</source>
        <translation>模板</translation>
    </message>
</context>
<context>
    <name>cORQ_WgReferences</name>
    <message>
        <source>Reference</source>
        <translation>参考</translation>
    </message>
    <message>
        <source>References</source>
        <translation>参考</translation>
    </message>
</context>
<context>
    <name>cORQ_WgAdapters</name>
    <message>
        <source>Adapter</source>
        <translation>适配器</translation>
    </message>
    <message>
        <source>Adapters</source>
        <translation>适配器</translation>
    </message>
    <message>
        <source>Import</source>
        <translation>导入</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>导出</translation>
    </message>
    <message>
        <source>Close the dialog</source>
        <translation>关闭对话框</translation>
    </message>
</context>
</TS>
