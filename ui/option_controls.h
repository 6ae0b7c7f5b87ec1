#pragma once

#include <array>

#include "index/options.h"

// The window's option controls and the IndexOptions field each one sets. The window builds its
// check boxes and radio groups from these tables and reads the options back through them, so a
// control and its field cannot drift apart. Texts are UTF-8.
namespace quorvel {

struct CheckBoxControl {
  const char* Name;     // the control's object name
  const char* Caption;  // its caption, also its accessible name
  bool IndexOptions::*Field;
  const char* Hint;  // tooltip, or nullptr
};

// Each check box's state when the window opens is its field's default in IndexOptions.
inline constexpr std::array<CheckBoxControl, 24> kCheckBoxControls{{
    {"AttrNormalBox", "正常", &IndexOptions::AttrNormal, nullptr},
    {"AttrArchiveBox", "归档", &IndexOptions::AttrArchive, nullptr},
    {"AttrReadOnlyBox", "只读", &IndexOptions::AttrReadOnly, nullptr},
    {"AttrHiddenBox", "隐藏", &IndexOptions::AttrHidden, nullptr},
    {"AttrSystemBox", "系统", &IndexOptions::AttrSystem, nullptr},
    {"AttrCompressedBox", "压缩", &IndexOptions::AttrCompressed, nullptr},
    {"AttrEncryptedBox", "加密", &IndexOptions::AttrEncrypted, nullptr},
    {"AnyAttrBox", "任意属性", &IndexOptions::AnyAttr, "只包括这7个属性之一"},
    {"IncludeSubdirsBox", "子目录", &IndexOptions::IncludeSubdirs, nullptr},
    {"KindDocumentBox", "文档", &IndexOptions::KindDocument, nullptr},
    {"KindPictureBox", "图片", &IndexOptions::KindPicture, nullptr},
    {"KindVideoBox", "视频", &IndexOptions::KindVideo, nullptr},
    {"KindAudioBox", "音频", &IndexOptions::KindAudio, nullptr},
    {"KindArchiveBox", "备份压缩", &IndexOptions::KindArchive, "压缩包文件"},
    {"KindOtherBox", "其它文件", &IndexOptions::KindOther, nullptr},
    {"AllKindsBox", "所有类型文件", &IndexOptions::AllKinds, nullptr},
    {"ShowSizeBox", "显示大小", &IndexOptions::ShowSize, nullptr},
    {"ShowCreatedBox", "显示创建时间", &IndexOptions::ShowCreated, nullptr},
    {"ShowModifiedBox", "显示修改时间", &IndexOptions::ShowModified, nullptr},
    {"ShowAccessedBox", "显示最后访问时间", &IndexOptions::ShowAccessed, nullptr},
    {"ShowAttributesBox", "显示属性", &IndexOptions::ShowAttributes, nullptr},
    {"ShowKindStatsBox", "显示文件类型统计", &IndexOptions::ShowKindStats,
     "对每个扩展名类型统计文件数量和总大小"},
    {"DirStatsOnlyBox", "只显示目录统计信息", &IndexOptions::DirStatsOnly,
     "不输出文件名，只显示目录统计。当目录中文件数较多时，可能会卡顿，无法正常输出显示，选择此项，"
     "可以正常显示。"},
    {"OneFileSystemBox", "只索引同一文件系统", &IndexOptions::OneFileSystem,
     "不进入与总目录不在同一文件系统的目录，如 /proc、/mnt 下挂载的磁盘和网络共享"},
}};

// The items of FormatGroup (OutputFormat) and NumberingGroup (Numbering); item i is the value i of
// the enumeration.
inline constexpr std::array<const char*, 3> kOutputFormatItems{"保存为Txt文件", "保存为Html文件",
                                                               "保存为RTF文件"};
inline constexpr std::array<const char*, 3> kNumberingItems{"所有连续编号", "不加编号",
                                                            "各目录分别编号"};

inline constexpr const char* kMaskHint = "可以使用通配符*、？；*表示任意文件";

// The exclude field (ExcludeEdit, the patterns ExcludePatternsOfField reads), its caption above it
// and its tooltip.
inline constexpr const char* kExcludeCaption = "排除（用;分隔）";
inline constexpr const char* kExcludeName = "排除的文件和目录";
inline constexpr const char* kExcludeHint =
    "不索引名称与这些通配符相符的文件和目录，如 .git;node_modules;*.tmp。含/的模式与相对于总目录的"
    "路径相符，以/开头的只在总目录下。";

}  // namespace quorvel
