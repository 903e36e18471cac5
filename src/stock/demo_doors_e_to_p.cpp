/*
 * Fills doors E to P with demo stock by taking one fixed SQL script, writing the wanted cabinet id
 * into it as text, and running the result as a batch. The command body at the end picks the
 * connection and the cabinet id and hands both to load_demo_inventory, which asks
 * demo_inventory_script_for for the finished script. After the batch, a separate count over the
 * same twelve doors supplies the number in the answer. The code keeps no state of its own: the
 * script is a constant, and the fixed row ids in it keep a repeated load from adding rows.
 */
#include "stock/demo_doors_e_to_p.hpp"

#include "config/app_config.hpp"

namespace tarvo::stock {

namespace {

// Every row has a fixed id, so a second load inserts nothing; 'CAB-MVP-001' stands for the
// cabinet id, filled in at load time.
constexpr std::string_view DEMO_INVENTORY_SCRIPT = R"SQL(
-- Door E - Neurología
INSERT OR IGNORE INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, stock, created_at, updated_at)
VALUES
('019a5970-ce6a-701d-8004-a00000000000', 'CAB-MVP-001', 'DIAZ', 'E', '1', '1', 20, unixepoch(), unixepoch()),
('019a5970-ce6a-701e-8004-a00000010101', 'CAB-MVP-001', 'CLON', 'E', '1', '2', 18, unixepoch(), unixepoch()),
('019a5970-ce6a-701f-8004-a00000020202', 'CAB-MVP-001', 'LEVE', 'E', '1', '3', 25, unixepoch(), unixepoch()),
('019a5970-ce6a-7020-8004-a00000030303', 'CAB-MVP-001', 'FENI', 'E', '1', '4', 22, unixepoch(), unixepoch()),
('019a5970-ce6a-7021-8004-a00000040404', 'CAB-MVP-001', 'HALO', 'E', '2', '1', 15, unixepoch(), unixepoch()),
('019a5970-ce6a-7022-8004-a00000050505', 'CAB-MVP-001', 'MIDA', 'E', '2', '2', 12, unixepoch(), unixepoch()),
('019a5970-ce6a-7023-8004-a00000060606', 'CAB-MVP-001', 'PROP', 'E', '3', '1', 20, unixepoch(), unixepoch()),
('019a5970-ce6a-7024-8004-a00000070707', 'CAB-MVP-001', 'ROCU', 'E', '3', '2', 18, unixepoch(), unixepoch()),
('019a5970-ce6a-7025-8004-a00000080808', 'CAB-MVP-001', 'ATRA', 'E', '3', '3', 16, unixepoch(), unixepoch()),
('019a5970-ce6a-7026-8004-a00000090909', 'CAB-MVP-001', 'LIDO', 'E', '4', '1', 30, unixepoch(), unixepoch()),
('019a5970-ce6a-7027-8004-a000000a0a0a', 'CAB-MVP-001', 'BUPI', 'E', '4', '2', 25, unixepoch(), unixepoch());

-- Door F - Endocrinología
INSERT OR IGNORE INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, stock, created_at, updated_at)
VALUES
('019a5970-ce6a-7028-8005-a000000b0b0b', 'CAB-MVP-001', 'INSU-CRIS', 'F', '1', '1', 15, unixepoch(), unixepoch()),
('019a5970-ce6a-7029-8005-a000000c0c0c', 'CAB-MVP-001', 'INSU-NPH', 'F', '1', '2', 18, unixepoch(), unixepoch()),
('019a5970-ce6a-702a-8005-a000000d0d0d', 'CAB-MVP-001', 'HIDR', 'F', '1', '3', 20, unixepoch(), unixepoch()),
('019a5970-ce6a-702b-8005-a000000e0e0e', 'CAB-MVP-001', 'DEXA', 'F', '1', '4', 22, unixepoch(), unixepoch()),
('019a5970-ce6a-702c-8005-a000000f0f0f', 'CAB-MVP-001', 'PRED', 'F', '2', '1', 25, unixepoch(), unixepoch()),
('019a5970-ce6a-702d-8005-a00000101010', 'CAB-MVP-001', 'ADRE', 'F', '2', '2', 30, unixepoch(), unixepoch()),
('019a5970-ce6a-702e-8005-a00000111111', 'CAB-MVP-001', 'NORA', 'F', '2', '3', 28, unixepoch(), unixepoch()),
('019a5970-ce6a-702f-8005-a00000121212', 'CAB-MVP-001', 'FURO', 'F', '3', '1', 24, unixepoch(), unixepoch()),
('019a5970-ce6a-7030-8005-a00000131313', 'CAB-MVP-001', 'AMIO', 'F', '3', '2', 20, unixepoch(), unixepoch()),
('019a5970-ce6a-7031-8005-a00000141414', 'CAB-MVP-001', 'HEPA-SODI', 'F', '4', '1', 18, unixepoch(), unixepoch()),
('019a5970-ce6a-7032-8005-a00000151515', 'CAB-MVP-001', 'ENOX', 'F', '4', '2', 16, unixepoch(), unixepoch());

-- Door G - Dermatología
INSERT OR IGNORE INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, stock, created_at, updated_at)
VALUES
('019a5970-ce6a-7033-8006-a00000161616', 'CAB-MVP-001', 'HIDR', 'G', '1', '1', 20, unixepoch(), unixepoch()),
('019a5970-ce6a-7034-8006-a00000171717', 'CAB-MVP-001', 'DEXA', 'G', '1', '2', 18, unixepoch(), unixepoch()),
('019a5970-ce6a-7035-8006-a00000181818', 'CAB-MVP-001', 'PRED', 'G', '1', '3', 22, unixepoch(), unixepoch()),
('019a5970-ce6a-7036-8006-a00000191919', 'CAB-MVP-001', 'LORA', 'G', '1', '4', 25, unixepoch(), unixepoch()),
('019a5970-ce6a-7037-8006-a000001a1a1a', 'CAB-MVP-001', 'CLOR', 'G', '1', '5', 20, unixepoch(), unixepoch()),
('019a5970-ce6a-7038-8006-a000001b1b1b', 'CAB-MVP-001', 'CEFT', 'G', '2', '1', 15, unixepoch(), unixepoch()),
('019a5970-ce6a-7039-8006-a000001c1c1c', 'CAB-MVP-001', 'CEFA', 'G', '2', '2', 12, unixepoch(), unixepoch()),
('019a5970-ce6a-703a-8006-a000001d1d1d', 'CAB-MVP-001', 'CIPR', 'G', '2', '3', 18, unixepoch(), unixepoch()),
('019a5970-ce6a-703b-8006-a000001e1e1e', 'CAB-MVP-001', 'METR', 'G', '3', '1', 16, unixepoch(), unixepoch()),
('019a5970-ce6a-703c-8006-a000001f1f1f', 'CAB-MVP-001', 'GENT', 'G', '3', '2', 14, unixepoch(), unixepoch()),
('019a5970-ce6a-703d-8006-a00000202020', 'CAB-MVP-001', 'VANC', 'G', '4', '1', 10, unixepoch(), unixepoch());

-- Door H - Oftalmología
INSERT OR IGNORE INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, stock, created_at, updated_at)
VALUES
('019a5970-ce6a-703e-8007-a00000212121', 'CAB-MVP-001', 'CEFT', 'H', '1', '1', 20, unixepoch(), unixepoch()),
('019a5970-ce6a-703f-8007-a00000222222', 'CAB-MVP-001', 'CEFA', 'H', '1', '2', 18, unixepoch(), unixepoch()),
('019a5970-ce6a-7040-8007-a00000232323', 'CAB-MVP-001', 'CIPR', 'H', '1', '3', 15, unixepoch(), unixepoch()),
('019a5970-ce6a-7041-8007-a00000242424', 'CAB-MVP-001', 'GENT', 'H', '1', '4', 22, unixepoch(), unixepoch()),
('019a5970-ce6a-7042-8007-a00000252525', 'CAB-MVP-001', 'VANC', 'H', '1', '5', 16, unixepoch(), unixepoch()),
('019a5970-ce6a-7043-8007-a00000262626', 'CAB-MVP-001', 'DEXA', 'H', '2', '1', 25, unixepoch(), unixepoch()),
('019a5970-ce6a-7044-8007-a00000272727', 'CAB-MVP-001', 'HIDR', 'H', '2', '2', 20, unixepoch(), unixepoch()),
('019a5970-ce6a-7045-8007-a00000282828', 'CAB-MVP-001', 'LORA', 'H', '2', '3', 18, unixepoch(), unixepoch()),
('019a5970-ce6a-7046-8007-a00000292929', 'CAB-MVP-001', 'CLOR', 'H', '3', '1', 15, unixepoch(), unixepoch()),
('019a5970-ce6a-7047-8007-a000002a2a2a', 'CAB-MVP-001', 'LIDO', 'H', '3', '2', 30, unixepoch(), unixepoch()),
('019a5970-ce6a-7048-8007-a000002b2b2b', 'CAB-MVP-001', 'BUPI', 'H', '4', '1', 25, unixepoch(), unixepoch());

-- Door I - Oftalmología (continuación)
INSERT OR IGNORE INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, stock, created_at, updated_at)
VALUES
('019a5970-ce6a-7049-8008-a000002c2c2c', 'CAB-MVP-001', 'CEFT', 'I', '1', '1', 18, unixepoch(), unixepoch()),
('019a5970-ce6a-704a-8008-a000002d2d2d', 'CAB-MVP-001', 'CEFA', 'I', '1', '2', 16, unixepoch(), unixepoch()),
('019a5970-ce6a-704b-8008-a000002e2e2e', 'CAB-MVP-001', 'CIPR', 'I', '1', '3', 14, unixepoch(), unixepoch()),
('019a5970-ce6a-704c-8008-a000002f2f2f', 'CAB-MVP-001', 'GENT', 'I', '1', '4', 20, unixepoch(), unixepoch()),
('019a5970-ce6a-704d-8008-a00000303030', 'CAB-MVP-001', 'VANC', 'I', '1', '5', 15, unixepoch(), unixepoch()),
('019a5970-ce6a-704e-8008-a00000313131', 'CAB-MVP-001', 'DEXA', 'I', '2', '1', 22, unixepoch(), unixepoch()),
('019a5970-ce6a-704f-8008-a00000323232', 'CAB-MVP-001', 'HIDR', 'I', '2', '2', 18, unixepoch(), unixepoch()),
('019a5970-ce6a-7050-8008-a00000333333', 'CAB-MVP-001', 'LORA', 'I', '2', '3', 16, unixepoch(), unixepoch()),
('019a5970-ce6a-7051-8008-a00000343434', 'CAB-MVP-001', 'CLOR', 'I', '3', '1', 14, unixepoch(), unixepoch()),
('019a5970-ce6a-7052-8008-a00000353535', 'CAB-MVP-001', 'LIDO', 'I', '3', '2', 28, unixepoch(), unixepoch()),
('019a5970-ce6a-7053-8008-a00000363636', 'CAB-MVP-001', 'BUPI', 'I', '4', '1', 23, unixepoch(), unixepoch());

-- Door J - Endocrinología (continuación)
INSERT OR IGNORE INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, stock, created_at, updated_at)
VALUES
('019a5970-ce6a-7054-8009-a00000373737', 'CAB-MVP-001', 'INSU-CRIS', 'J', '1', '1', 14, unixepoch(), unixepoch()),
('019a5970-ce6a-7055-8009-a00000383838', 'CAB-MVP-001', 'INSU-NPH', 'J', '1', '2', 17, unixepoch(), unixepoch()),
('019a5970-ce6a-7056-8009-a00000393939', 'CAB-MVP-001', 'HIDR', 'J', '1', '3', 19, unixepoch(), unixepoch()),
('019a5970-ce6a-7057-8009-a000003a3a3a', 'CAB-MVP-001', 'DEXA', 'J', '1', '4', 21, unixepoch(), unixepoch()),
('019a5970-ce6a-7058-8009-a000003b3b3b', 'CAB-MVP-001', 'PRED', 'J', '2', '1', 24, unixepoch(), unixepoch()),
('019a5970-ce6a-7059-8009-a000003c3c3c', 'CAB-MVP-001', 'ADRE', 'J', '2', '2', 29, unixepoch(), unixepoch()),
('019a5970-ce6a-705a-8009-a000003d3d3d', 'CAB-MVP-001', 'NORA', 'J', '2', '3', 27, unixepoch(), unixepoch()),
('019a5970-ce6a-705b-8009-a000003e3e3e', 'CAB-MVP-001', 'FURO', 'J', '3', '1', 23, unixepoch(), unixepoch()),
('019a5970-ce6a-705c-8009-a000003f3f3f', 'CAB-MVP-001', 'AMIO', 'J', '3', '2', 19, unixepoch(), unixepoch()),
('019a5970-ce6a-705d-8009-a00000404040', 'CAB-MVP-001', 'HEPA-SODI', 'J', '4', '1', 17, unixepoch(), unixepoch()),
('019a5970-ce6a-705e-8009-a00000414141', 'CAB-MVP-001', 'ENOX', 'J', '4', '2', 15, unixepoch(), unixepoch());

-- Door K - Dermatología (continuación)
INSERT OR IGNORE INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, stock, created_at, updated_at)
VALUES
('019a5970-ce6a-705f-800a-a00000424242', 'CAB-MVP-001', 'HIDR', 'K', '1', '1', 19, unixepoch(), unixepoch()),
('019a5970-ce6a-7060-800a-a00000434343', 'CAB-MVP-001', 'DEXA', 'K', '1', '2', 17, unixepoch(), unixepoch()),
('019a5970-ce6a-7061-800a-a00000444444', 'CAB-MVP-001', 'PRED', 'K', '1', '3', 21, unixepoch(), unixepoch()),
('019a5970-ce6a-7062-800a-a00000454545', 'CAB-MVP-001', 'LORA', 'K', '1', '4', 24, unixepoch(), unixepoch()),
('019a5970-ce6a-7063-800a-a00000464646', 'CAB-MVP-001', 'CLOR', 'K', '1', '5', 19, unixepoch(), unixepoch()),
('019a5970-ce6a-7064-800a-a00000474747', 'CAB-MVP-001', 'CEFT', 'K', '2', '1', 14, unixepoch(), unixepoch()),
('019a5970-ce6a-7065-800a-a00000484848', 'CAB-MVP-001', 'CEFA', 'K', '2', '2', 11, unixepoch(), unixepoch()),
('019a5970-ce6a-7066-800a-a00000494949', 'CAB-MVP-001', 'CIPR', 'K', '2', '3', 17, unixepoch(), unixepoch()),
('019a5970-ce6a-7067-800a-a000004a4a4a', 'CAB-MVP-001', 'METR', 'K', '3', '1', 15, unixepoch(), unixepoch()),
('019a5970-ce6a-7068-800a-a000004b4b4b', 'CAB-MVP-001', 'GENT', 'K', '3', '2', 13, unixepoch(), unixepoch()),
('019a5970-ce6a-7069-800a-a000004c4c4c', 'CAB-MVP-001', 'VANC', 'K', '4', '1', 9, unixepoch(), unixepoch());

-- Door L - Neurología (continuación)
INSERT OR IGNORE INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, stock, created_at, updated_at)
VALUES
('019a5970-ce6a-706a-800b-a000004d4d4d', 'CAB-MVP-001', 'DIAZ', 'L', '1', '1', 19, unixepoch(), unixepoch()),
('019a5970-ce6a-706b-800b-a000004e4e4e', 'CAB-MVP-001', 'CLON', 'L', '1', '2', 17, unixepoch(), unixepoch()),
('019a5970-ce6a-706c-800b-a000004f4f4f', 'CAB-MVP-001', 'LEVE', 'L', '1', '3', 24, unixepoch(), unixepoch()),
('019a5970-ce6a-706d-800b-a00000505050', 'CAB-MVP-001', 'FENI', 'L', '1', '4', 21, unixepoch(), unixepoch()),
('019a5970-ce6a-706e-800b-a00000515151', 'CAB-MVP-001', 'HALO', 'L', '2', '1', 14, unixepoch(), unixepoch()),
('019a5970-ce6a-706f-800b-a00000525252', 'CAB-MVP-001', 'MIDA', 'L', '2', '2', 11, unixepoch(), unixepoch()),
('019a5970-ce6a-7070-800b-a00000535353', 'CAB-MVP-001', 'PROP', 'L', '3', '1', 19, unixepoch(), unixepoch()),
('019a5970-ce6a-7071-800b-a00000545454', 'CAB-MVP-001', 'ROCU', 'L', '3', '2', 17, unixepoch(), unixepoch()),
('019a5970-ce6a-7072-800b-a00000555555', 'CAB-MVP-001', 'ATRA', 'L', '3', '3', 15, unixepoch(), unixepoch()),
('019a5970-ce6a-7073-800b-a00000565656', 'CAB-MVP-001', 'LIDO', 'L', '4', '1', 29, unixepoch(), unixepoch()),
('019a5970-ce6a-7074-800b-a00000575757', 'CAB-MVP-001', 'BUPI', 'L', '4', '2', 24, unixepoch(), unixepoch());

-- Door M - Analgésicos (continuación)
INSERT OR IGNORE INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, stock, created_at, updated_at)
VALUES
('019a5970-ce6a-7075-800c-a00000585858', 'CAB-MVP-001', 'PARA', 'M', '1', '1', 48, unixepoch(), unixepoch()),
('019a5970-ce6a-7076-800c-a00000595959', 'CAB-MVP-001', 'IBUP', 'M', '1', '2', 38, unixepoch(), unixepoch()),
('019a5970-ce6a-7077-800c-a000005a5a5a', 'CAB-MVP-001', 'KETO', 'M', '1', '3', 28, unixepoch(), unixepoch()),
('019a5970-ce6a-7078-800c-a000005b5b5b', 'CAB-MVP-001', 'DICL', 'M', '1', '4', 23, unixepoch(), unixepoch()),
('019a5970-ce6a-7079-800c-a000005c5c5c', 'CAB-MVP-001', 'TRAM', 'M', '2', '1', 13, unixepoch(), unixepoch()),
('019a5970-ce6a-707a-800c-a000005d5d5d', 'CAB-MVP-001', 'MORF', 'M', '2', '2', 8, unixepoch(), unixepoch()),
('019a5970-ce6a-707b-800c-a000005e5e5e', 'CAB-MVP-001', 'FENT', 'M', '2', '3', 6, unixepoch(), unixepoch()),
('019a5970-ce6a-707c-800c-a000005f5f5f', 'CAB-MVP-001', 'MIDA', 'M', '2', '4', 10, unixepoch(), unixepoch()),
('019a5970-ce6a-707d-800c-a00000606060', 'CAB-MVP-001', 'PROP', 'M', '3', '1', 18, unixepoch(), unixepoch()),
('019a5970-ce6a-707e-800c-a00000616161', 'CAB-MVP-001', 'LIDO', 'M', '3', '2', 22, unixepoch(), unixepoch()),
('019a5970-ce6a-707f-800c-a00000626262', 'CAB-MVP-001', 'BUPI', 'M', '4', '1', 20, unixepoch(), unixepoch());

-- Door N - Antibióticos (continuación)
INSERT OR IGNORE INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, stock, created_at, updated_at)
VALUES
('019a5970-ce6a-7080-800d-a00000636363', 'CAB-MVP-001', 'CEFT', 'N', '1', '1', 33, unixepoch(), unixepoch()),
('019a5970-ce6a-7081-800d-a00000646464', 'CAB-MVP-001', 'CEFA', 'N', '1', '2', 28, unixepoch(), unixepoch()),
('019a5970-ce6a-7082-800d-a00000656565', 'CAB-MVP-001', 'AMOX-ACID-CLAV', 'N', '1', '3', 26, unixepoch(), unixepoch()),
('019a5970-ce6a-7083-800d-a00000666666', 'CAB-MVP-001', 'PIPE-TAZO', 'N', '1', '4', 20, unixepoch(), unixepoch()),
('019a5970-ce6a-7084-800d-a00000676767', 'CAB-MVP-001', 'MERO', 'N', '2', '1', 16, unixepoch(), unixepoch()),
('019a5970-ce6a-7085-800d-a00000686868', 'CAB-MVP-001', 'VANC', 'N', '2', '2', 18, unixepoch(), unixepoch()),
('019a5970-ce6a-7086-800d-a00000696969', 'CAB-MVP-001', 'METR', 'N', '2', '3', 23, unixepoch(), unixepoch()),
('019a5970-ce6a-7087-800d-a000006a6a6a', 'CAB-MVP-001', 'CIPR', 'N', '2', '4', 20, unixepoch(), unixepoch()),
('019a5970-ce6a-7088-800d-a000006b6b6b', 'CAB-MVP-001', 'GENT', 'N', '3', '1', 15, unixepoch(), unixepoch()),
('019a5970-ce6a-7089-800d-a000006c6c6c', 'CAB-MVP-001', 'CEFT', 'N', '3', '2', 12, unixepoch(), unixepoch()),
('019a5970-ce6a-708a-800d-a000006d6d6d', 'CAB-MVP-001', 'CEFA', 'N', '4', '1', 10, unixepoch(), unixepoch());

-- Door O - Cardiovascular (continuación)
INSERT OR IGNORE INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, stock, created_at, updated_at)
VALUES
('019a5970-ce6a-708b-800e-a000006e6e6e', 'CAB-MVP-001', 'ADRE', 'O', '1', '1', 38, unixepoch(), unixepoch()),
('019a5970-ce6a-708c-800e-a000006f6f6f', 'CAB-MVP-001', 'NORA', 'O', '1', '2', 33, unixepoch(), unixepoch()),
('019a5970-ce6a-708d-800e-a00000707070', 'CAB-MVP-001', 'FURO', 'O', '1', '3', 28, unixepoch(), unixepoch()),
('019a5970-ce6a-708e-800e-a00000717171', 'CAB-MVP-001', 'AMIO', 'O', '1', '4', 26, unixepoch(), unixepoch()),
('019a5970-ce6a-708f-800e-a00000727272', 'CAB-MVP-001', 'PROP', 'O', '2', '1', 18, unixepoch(), unixepoch()),
('019a5970-ce6a-7090-800e-a00000737373', 'CAB-MVP-001', 'LIDO', 'O', '2', '2', 23, unixepoch(), unixepoch()),
('019a5970-ce6a-7091-800e-a00000747474', 'CAB-MVP-001', 'BUPI', 'O', '2', '3', 20, unixepoch(), unixepoch()),
('019a5970-ce6a-7092-800e-a00000757575', 'CAB-MVP-001', 'ROCU', 'O', '3', '1', 16, unixepoch(), unixepoch()),
('019a5970-ce6a-7093-800e-a00000767676', 'CAB-MVP-001', 'ATRA', 'O', '3', '2', 14, unixepoch(), unixepoch()),
('019a5970-ce6a-7094-800e-a00000777777', 'CAB-MVP-001', 'HEPA-SODI', 'O', '4', '1', 16, unixepoch(), unixepoch()),
('019a5970-ce6a-7095-800e-a00000787878', 'CAB-MVP-001', 'ENOX', 'O', '4', '2', 14, unixepoch(), unixepoch());

-- Door P - Gastrointestinal (continuación)
INSERT OR IGNORE INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, stock, created_at, updated_at)
VALUES
('019a5970-ce6a-7096-800f-a00000797979', 'CAB-MVP-001', 'OMEP', 'P', '1', '1', 23, unixepoch(), unixepoch()),
('019a5970-ce6a-7097-800f-a000007a7a7a', 'CAB-MVP-001', 'RANI', 'P', '1', '2', 20, unixepoch(), unixepoch()),
('019a5970-ce6a-7098-800f-a000007b7b7b', 'CAB-MVP-001', 'METO', 'P', '1', '3', 16, unixepoch(), unixepoch()),
('019a5970-ce6a-7099-800f-a000007c7c7c', 'CAB-MVP-001', 'ONDA', 'P', '1', '4', 14, unixepoch(), unixepoch()),
('019a5970-ce6a-709a-800f-a000007d7d7d', 'CAB-MVP-001', 'SALB', 'P', '2', '1', 13, unixepoch(), unixepoch()),
('019a5970-ce6a-709b-800f-a000007e7e7e', 'CAB-MVP-001', 'IPRA', 'P', '2', '2', 10, unixepoch(), unixepoch()),
('019a5970-ce6a-709c-800f-a000007f7f7f', 'CAB-MVP-001', 'BUDE', 'P', '2', '3', 8, unixepoch(), unixepoch()),
('019a5970-ce6a-709d-800f-a00000808080', 'CAB-MVP-001', 'LORA', 'P', '3', '1', 15, unixepoch(), unixepoch()),
('019a5970-ce6a-709e-800f-a00000818181', 'CAB-MVP-001', 'CLOR', 'P', '3', '2', 12, unixepoch(), unixepoch()),
('019a5970-ce6a-709f-800f-a00000828282', 'CAB-MVP-001', 'HIDR', 'P', '4', '1', 18, unixepoch(), unixepoch()),
('019a5970-ce6a-70a0-800f-a00000838383', 'CAB-MVP-001', 'DEXA', 'P', '4', '2', 16, unixepoch(), unixepoch());
)SQL";

// The quotes belong to the placeholder, because sql_literal puts its own pair around the id. Were
// only the eleven characters inside matched, cabinet CAB-001 would come out as ''CAB-001'' and the
// statement would no longer parse. The text must stay identical to what the rows of the script
// hold: a row spelled in another way would not be found and would be stored under that spelling.
constexpr std::string_view CABINET_PLACEHOLDER = "'CAB-MVP-001'";

// A quoted SQL text literal: single quotes doubled.
std::string sql_literal(std::string_view text)
{
    // The opening quote is written first, so an empty id still gives '', a valid empty text in
    // SQL, and not a gap between two commas in the VALUES row.
    std::string literal = "'";
    for (char c : text) {
        // The character is copied before the test for a quote, so a quote ends up twice and
        // everything else once: the six characters WARD'7 become the nine characters 'WARD''7'. An
        // undoubled quote would end the literal early, and the rest of the id would be read as
        // SQL. SQLite gives the backslash no special meaning in a text, so it passes through as it
        // is.
        literal += c;
        if (c == '\'')
            literal += '\'';
    }
    literal += '\'';
    return literal;
}

} // namespace

// Hands out a view of a string literal, which lives as long as the program, so the caller may keep
// it without copying. The placeholder is still in it: run as it stands, the script would store the
// rows under cabinet CAB-MVP-001, so load_demo_inventory goes through demo_inventory_script_for
// instead.
std::string_view demo_inventory_script() { return DEMO_INVENTORY_SCRIPT; }

// Builds the script in one pass from left to right, copying the stretches between placeholders and
// putting the literal where each placeholder stood. The constant is not changed, so each call
// starts from the same template. The id is taken as it comes: an empty or unknown cabinet is not
// checked for here, and the row ids stay the same whatever cabinet is asked for.
std::string demo_inventory_script_for(std::string_view cabinet_id)
{
    // Escaped once before the loop, as the same text goes into all 132 rows. The id becomes part
    // of the SQL text and is not bound as a parameter, so this escaping is what keeps it a single
    // value in each row.
    auto literal = sql_literal(cabinet_id);
    std::string script;
    // An upper bound that lets the appends run without growing the buffer: 132 is the number of
    // rows, twelve doors of eleven, with one placeholder in each. For CAB-001 the literal has 9
    // characters, so 1188 are added to the template's size, although the result is 528 shorter
    // than the template, since each 13-character placeholder gives way to 9. A factor that no
    // longer matches the rows costs only reallocation or spare memory, not a wrong script.
    script.reserve(DEMO_INVENTORY_SCRIPT.size() + 132 * literal.size());
    std::string_view rest = DEMO_INVENTORY_SCRIPT;
    while (true) {
        // The search runs over the remaining template and not over the script being built, so
        // inserted text is not searched again. An id of CAB-MVP-001 thus gives back the template
        // unchanged instead of looping forever.
        auto at = rest.find(CABINET_PLACEHOLDER);
        // No placeholder is left, so the rest goes over as it is. This tail holds the end of the
        // last VALUES row with its closing semicolon; without it the final INSERT would be cut
        // off.
        if (at == std::string_view::npos) {
            script += rest;
            return script;
        }
        script += rest.substr(0, at);
        script += literal;
        // Skips the copied stretch and the 13 characters of the placeholder together. Without the
        // placeholder's size it would stay at the front of rest, where the next search would find
        // it at 0 again, and the loop would not end.
        rest.remove_prefix(at + CABINET_PLACEHOLDER.size());
    }
}

// Works on a connection the caller has already taken, so the load and the count go through the
// same one. Success means that the batch ran, not that rows were added: INSERT OR IGNORE skips a
// row that breaks a uniqueness rule and reports no error for it. A row that is already there keeps
// its present stock, so a second load does not put used-up demo stock back to its starting value.
Result<std::string> load_demo_inventory(db::Connection& connection, std::string_view cabinet_id)
{
    // Each statement commits by itself: a failing door leaves the doors before it loaded.
    if (auto loaded = connection.execute_batch(demo_inventory_script_for(cabinet_id)); !loaded)
        return fail("Failed to load demo inventory for doors E-P: {}", loaded.error());

    // Keeps the value 0 when the count cannot be prepared, stepped or read. By then the rows are
    // already stored, so a count that fails changes the number in the message and does not turn
    // the load into a failure.
    std::int64_t count = 0;
    // Counts what the doors hold now, not what this call inserted. When all rows go into an empty
    // table the first load gives 132, and a second one still 132; a location then added to door E
    // by add_inventory_item makes it 133. The query does not join the catalogue, so it also counts
    // locations whose SKU has no product, which get_cabinet_inventory leaves out. The door list
    // must be kept in step with the script.
    if (auto statement = connection.prepare("SELECT COUNT(*) FROM cabinet_inventory WHERE door IN ('E', 'F', 'G', "
                                            "'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P')")) {
        if (statement->step().value_or(false))
            count = statement->column_int64(0).value_or(0);
    }
    return fmt::format("✅ Demo inventory loaded successfully. {} items in doors E-P", count);
}

// Serves a caller that has just the database: it takes a connection, settles the cabinet id and
// passes both on. It loads all twelve doors E to P, not just the four letters in its name. An
// error from load_demo_inventory goes back with the prefix added there, an error in taking the
// connection without it.
Result<std::string> load_demo_inventory_doors_efgh(db::Database const& database)
{
    // The guard must stay alive until load_demo_inventory has returned, because the connection
    // used there is reached through it. When no connection can be had, the function ends here,
    // before the configuration is looked at.
    auto guard = TRY(database.get_connection());
    auto const* config = config::AppConfig::global();
    // Only a missing configuration, seen as a null pointer, leads to the default CAB-001. An id
    // from a loaded configuration is used as it stands, even when it is empty, and the rows then
    // carry the empty text as their cabinet. The result is a string of its own, so the view passed
    // on does not depend on the configuration object.
    std::string cabinet_id = config ? config->cabinet.active_cabinet_id : std::string(DEMO_DEFAULT_CABINET_ID);
    return load_demo_inventory(guard.connection(), cabinet_id);
}

} // namespace tarvo::stock
