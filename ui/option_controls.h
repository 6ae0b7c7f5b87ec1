#pragma once

#include <array>
#include <string_view>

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

// The row of the check box of the switch `flag` (kSwitchOptions gives its name and field).
constexpr CheckBoxControl Control(std::string_view flag, const char* caption,
                                  const char* hint = nullptr) {
  const SwitchOption& option = SwitchOf(flag);
  return {option.Box, caption, option.Field, hint};
}

// Each check box's state when the window opens is its field's default in IndexOptions. The hash
// display is no row of kSwitchOptions (the command line takes --show-hash beside its hash
// options), so its row names its box and field itself.
inline constexpr std::array<CheckBoxControl, 25> kCheckBoxControls{{
    Control("attr-normal", "正常"),
    Control("attr-archive", "归档"),
    Control("attr-read-only", "只读"),
    Control("attr-hidden", "隐藏"),
    Control("attr-system", "系统"),
    Control("attr-compressed", "压缩"),
    Control("attr-encrypted", "加密"),
    Control("any-attr", "任意属性", "只包括这7个属性之一"),
    Control("include-subdirs", "子目录"),
    Control("kind-document", "文档"),
    Control("kind-picture", "图片"),
    Control("kind-video", "视频"),
    Control("kind-audio", "音频"),
    Control("kind-archive", "备份压缩", "压缩包文件"),
    Control("kind-other", "其它文件"),
    Control("all-kinds", "所有类型文件"),
    Control("show-size", "显示大小"),
    Control("show-created", "显示创建时间"),
    Control("show-modified", "显示修改时间"),
    Control("show-accessed", "显示最后访问时间"),
    Control("show-attributes", "显示属性"),
    Control("show-kind-stats", "显示文件类型统计", "对每个扩展名类型统计文件数量和总大小"),
    Control("dir-stats-only", "只显示目录统计信息",
            "不输出文件名，只显示目录统计。当目录中文件数较多时，可能会卡顿，无法正常输出显示，选择"
            "此项，"
            "可以正常显示。"),
    Control("one-file-system", "只索引同一文件系统",
            "不进入与总目录不在同一文件系统的目录，如 /proc、/mnt 下挂载的磁盘和网络共享"),
    {"ShowHashBox", "显示哈希", &IndexOptions::ShowHash,
     "每个文件行末尾显示其内容的哈希，或未能取得哈希的原因（索引时选了哈希算法，或打开的索引带有哈"
     "希）"},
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
