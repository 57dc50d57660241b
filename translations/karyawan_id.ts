<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="id_ID" sourcelanguage="en">
<context>
    <name>Store</name>
    <message>
        <source>The row was changed or deleted by another user since it was read</source>
        <translation>Baris ini telah diubah atau dihapus oleh pengguna lain sejak dibaca</translation>
    </message>
</context>
<context>
    <name>Tool</name>
    <message>
        <source>cannot write &quot;%1&quot;: %2</source>
        <translation>tidak dapat menulis &quot;%1&quot;: %2</translation>
    </message>
    <message>
        <source>cannot encode &quot;%1&quot;</source>
        <translation>tidak dapat mengodekan &quot;%1&quot;</translation>
    </message>
    <message>
        <source>cannot create the folder &quot;%1&quot;: %2</source>
        <translation>tidak dapat membuat folder &quot;%1&quot;: %2</translation>
    </message>
    <message>
        <source>cannot write &quot;%1&quot;</source>
        <translation>tidak dapat menulis &quot;%1&quot;</translation>
    </message>
    <message>
        <source>&quot;%1&quot; already exists; not overwriting it</source>
        <translation>&quot;%1&quot; sudah ada; berkas itu tidak ditimpa</translation>
    </message>
    <message>
        <source>cannot create &quot;%1&quot;: %2</source>
        <translation>tidak dapat membuat &quot;%1&quot;: %2</translation>
    </message>
    <message>
        <source>cannot create the database &quot;%1&quot;: %2</source>
        <translation>tidak dapat membuat basis data &quot;%1&quot;: %2</translation>
    </message>
    <message>
        <source>%1 already holds a table tbkaryawan; not changing it</source>
        <translation>%1 sudah memiliki tabel tbkaryawan; tabel itu tidak diubah</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is read-only</source>
        <translation>&quot;%1&quot; hanya dapat dibaca</translation>
    </message>
    <message>
        <source>&quot;%1&quot;: cannot add employee %2: %3</source>
        <translation>&quot;%1&quot;: tidak dapat menambahkan karyawan %2: %3</translation>
    </message>
    <message>
        <source>%1 already holds %2 employee(s); nothing was copied (add --append to add the employees to them)</source>
        <translation>%1 sudah berisi %2 karyawan; tidak ada yang disalin (tambahkan --append untuk menambahkan karyawan ke dalamnya)</translation>
    </message>
    <message>
        <source>%1; nothing was copied</source>
        <translation>%1; tidak ada yang disalin</translation>
    </message>
    <message>
        <source>--count needs a whole number from 0 to %1, not &apos;%2&apos;</source>
        <translation>--count memerlukan bilangan bulat dari 0 sampai %1, bukan &apos;%2&apos;</translation>
    </message>
    <message>
        <source>unknown option &apos;%1&apos;</source>
        <translation>opsi &apos;%1&apos; tidak dikenal</translation>
    </message>
    <message>
        <source>--count needs a number</source>
        <translation>--count memerlukan sebuah angka</translation>
    </message>
    <message>
        <source>%1 needs a value</source>
        <translation>%1 memerlukan sebuah nilai</translation>
    </message>
    <message>
        <source>--server needs a postgresql:// URI or service=NAME, not &apos;%1&apos;</source>
        <translation>--server memerlukan URI postgresql:// atau service=NAMA, bukan &apos;%1&apos;</translation>
    </message>
    <message>
        <source>&apos;path&apos; takes no arguments</source>
        <translation>&apos;path&apos; tidak menerima argumen</translation>
    </message>
    <message>
        <source>&apos;create --server&apos; takes no PATH</source>
        <translation>&apos;create --server&apos; tidak menerima PATH</translation>
    </message>
    <message>
        <source>Created the table tbkaryawan on %1</source>
        <translation>Tabel tbkaryawan telah dibuat di %1</translation>
    </message>
    <message>
        <source>&apos;create&apos; takes at most one PATH</source>
        <translation>&apos;create&apos; menerima paling banyak satu PATH</translation>
    </message>
    <message>
        <source>Created the database file %1</source>
        <translation>Berkas basis data %1 telah dibuat</translation>
    </message>
    <message>
        <source>&apos;seed --server&apos; takes no PATH</source>
        <translation>&apos;seed --server&apos; tidak menerima PATH</translation>
    </message>
    <message>
        <source>Added %1 employee(s) to %2</source>
        <translation>%1 karyawan telah ditambahkan ke %2</translation>
    </message>
    <message>
        <source>&apos;seed&apos; takes at most one PATH</source>
        <translation>&apos;seed&apos; menerima paling banyak satu PATH</translation>
    </message>
    <message>
        <source>&apos;copy&apos; takes a SOURCE and a TARGET</source>
        <translation>&apos;copy&apos; memerlukan SOURCE dan TARGET</translation>
    </message>
    <message>
        <source>Copied %1 employee(s)</source>
        <translation>%1 karyawan telah disalin</translation>
    </message>
    <message>
        <source>Try &apos;karyawan-db --help&apos;.</source>
        <translation>Coba &apos;karyawan-db --help&apos;.</translation>
    </message>
    <message>
        <source>no command given</source>
        <translation>tidak ada perintah yang diberikan</translation>
    </message>
    <message>
        <source>unknown command &apos;%1&apos;</source>
        <translation>perintah &apos;%1&apos; tidak dikenal</translation>
    </message>
</context>
<context>
    <name>kar::PicturePreview</name>
    <message>
        <location filename="../lib/dialogs/PicturePreview.cpp" line="+70"/>
        <source>Picture preview</source>
        <translation>Pratinjau gambar</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>Preview</source>
        <translation>Pratinjau</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Open a larger preview</source>
        <translation>Buka pratinjau yang lebih besar</translation>
    </message>
</context>
</TS>
