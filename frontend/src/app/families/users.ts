export { UserCreateScreen, UserEditScreen } from '../../scenes/users/UserFormScreens';
export { UsersListScreen } from '../../scenes/users/UsersListScreen';
export { UsersMenuScreen } from '../../scenes/users/UsersMenuScreen';
export { UserTimelineScreen } from '../../scenes/users/UserTimelineScreen';
